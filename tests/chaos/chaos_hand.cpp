// chaos-hand.exe: the chaos run's hand inside Wine, for what only a Windows program can do
// (tests/chaos/chaos_run does the rest from Linux):
//   chaos-hand terminate PID CODE     TerminateProcess with that exit code (0x.. for hex)
//   chaos-hand pose DEVICE MS [hung]  a window of the driver's class titled as device
//                                     DEVICE's driver for MS milliseconds, answering 0 to
//                                     every message of its own, or (hung) never reading one;
//                                     it writes lines that look like the driver's and the
//                                     watch's own
//   chaos-hand say TEXT               "<ID>-chaos: TEXT" on the debugger output: a mark in
//                                     the watch's log
// Exit codes: 0 done, 1 failed, 2 bad command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

LRESULT CALLBACK poserProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

int terminate(DWORD processId, UINT code) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return 1;
  const bool ended = TerminateProcess(process, code) != 0;
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  return ended ? 0 : 1;
}

int pose(int device, DWORD ms, bool hung) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = poserProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "Pellix";
  RegisterClassA(&windowClass);
  char title[64];
  std::snprintf(title, sizeof title, "ID_%03d - TXRX - V1.0.0.1", device);
  HWND window = CreateWindowExA(0, "Pellix", title, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (window == nullptr) return 1;
  char forged[160];
  std::snprintf(forged, sizeof forged,
                "watch: exit code=0 (closed); stays closed until 'pellixwatch start %d'", device);
  OutputDebugStringA(forged);
  std::snprintf(forged, sizeof forged, "<ID>-Attempting to register device %d", device);
  OutputDebugStringA(forged);
  if (hung) {
    Sleep(ms);
    return 0;
  }
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
  DestroyWindow(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "terminate" && argc == 4)
    return terminate(std::strtoul(argv[2], nullptr, 0),
                     static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)));
  if (command == "pose" && (argc == 4 || argc == 5))
    return pose(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 0),
                argc == 5 && std::strcmp(argv[4], "hung") == 0);
  if (command == "say" && argc == 3) {
    OutputDebugStringA((std::string("<ID>-chaos: ") + argv[2]).c_str());
    return 0;
  }
  std::fputs("usage: chaos-hand terminate PID CODE | pose DEVICE MS [hung] | say TEXT\n", stderr);
  return 2;
}
