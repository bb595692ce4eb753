// bench_trivial.exe TOLM: the trivial window program whose start is the floor of the
// driver's start-up. It registers a class, creates one hidden window, announces itself
// to the bench's Tolm window (TOLM, a decimal handle) with the registration message, and
// runs its message loop. The bench's Tolm then posts it one message, which it answers with
// one envelope: that marks "ready", exactly as it does for the driver. Nothing else. With
// PELLIX_STEP_FILE set it notes its steps as pellix_steps.exe does (step_clock.h), at a
// cost of a few counter reads.
#include <windows.h>

#include <cstdlib>

#include "bench_envelope.h"
#include "platform/win32/step_clock.h"

namespace {

using namespace pellix::bench;

HWND g_tolm = nullptr;

LRESULT CALLBACK trivialProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case MSG_REVERTIVE_RANGE:
      sendTextEnvelope(g_tolm, window, MSG_REVERTIVE, 0, "IR 000 001 ''");
      return 0;
    case WM_COPYDATA: return 1;  // the reply to our envelope
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  PELLIX_STEP("entry");
  g_tolm = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(commandLine, nullptr, 10)));
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = trivialProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = TRIVIAL_CLASS;
  if (!RegisterClassA(&windowClass)) return 1;
  PELLIX_STEP("window class");
  HWND window = CreateWindowExA(0, TRIVIAL_CLASS, nullptr, WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;
  PELLIX_STEP("main window");
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(g_tolm, MSG_TOLM_REGISTER, reinterpret_cast<WPARAM>(window), 0x8000,
                      SMTO_NORMAL, SEND_LIMIT_MS, &ignored);
  PELLIX_STEP("registration answered");
  PELLIX_STEPS_WRITE();
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
