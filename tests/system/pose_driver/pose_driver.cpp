// pose-driver.exe DEVICE answer|deaf: another program that poses as device DEVICE's driver,
// for the watch's tests (watch_fleet_test.cpp). Its top-level window has the driver's class
// "Pellix" and title "ID_005 - TXRX - V1.0.0.1", but it is not pellix.exe: with "answer" its
// thread reads its messages and answers every one with 0 (as an unregistered driver answers
// its mode); with "deaf" it never reads one. It prints "ready" once its window exists, and
// runs until it is ended.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

LRESULT CALLBACK answerZero(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return message >= WM_USER ? 0 : DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "answer") != 0 && std::strcmp(argv[2], "deaf") != 0)) {
    std::fprintf(stderr, "usage: pose-driver DEVICE answer|deaf\n");
    return 64;
  }
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = answerZero;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "Pellix";
  if (!RegisterClassA(&windowClass)) return 1;
  char title[64];
  std::snprintf(title, sizeof title, "ID_%03d - TXRX - V1.0.0.1", std::atoi(argv[1]));
  HWND window = CreateWindowExA(0, "Pellix", title, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  if (window == nullptr) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  if (std::strcmp(argv[2], "deaf") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}
