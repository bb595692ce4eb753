// The Win32 window and dialog procedures of the driver. Each hands the message to the
// logic in its own terms; no behaviour lives here.
#include "platform/win32/win32_procs.h"

#include "messaging/main_window.h"

namespace pellix::win32 {

LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return mainWindowProc(reinterpret_cast<WindowHandle>(window), message, wParam, lParam);
}

INT_PTR CALLBACK panelDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace pellix::win32
