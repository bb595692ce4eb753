// The Win32 window and dialog procedures of the driver. Each hands the message to the
// logic in its own terms; no behaviour lives here.
#include "platform/win32/win32_procs.h"

#include "messaging/main_window.h"
#include "ui/about.h"
#include "ui/panel.h"

namespace pellix::win32 {

LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return mainWindowProc(reinterpret_cast<WindowHandle>(window), message, wParam, lParam);
}

INT_PTR CALLBACK panelDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: panelDialogInit(reinterpret_cast<WindowHandle>(dialog)); return TRUE;
    case WM_COMMAND: panelCommand(LOWORD(wParam)); return TRUE;
    case WM_MOVE: panelMoved(); return TRUE;
    case WM_SYSCOMMAND: panelSysCommand(wParam, lParam); return TRUE;
    default: return FALSE;
  }
}

// Any command (the Ok button, Enter, Escape, the close box) ends the About box with 1.
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: aboutBoxInit(reinterpret_cast<WindowHandle>(dialog)); return TRUE;
    case WM_COMMAND: EndDialog(dialog, 1); return TRUE;
    default: return FALSE;
  }
}

}  // namespace pellix::win32
