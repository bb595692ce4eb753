// The Win32 window and dialog procedures of the driver. Each hands the message to the
// logic in its own terms. What they do themselves is Windows-only: the panel paints only
// while the main window can be seen (releasing the texts held meanwhile, held_texts.cpp),
// and any command ends the About box.
#include "platform/win32/win32_procs.h"

#include "platform/win32/step_clock.h"

#include "messaging/main_window.h"
#include "ui/about.h"
#include "ui/panel.h"

namespace pellix::win32 {

LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE) panelPaintingFollowsMainWindow(window);
  return mainWindowProc(reinterpret_cast<WindowHandle>(window), message, wParam, lParam);
}

INT_PTR CALLBACK panelDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      PELLIX_STEP("panel dialog and its controls");
      panelDialogInit(reinterpret_cast<WindowHandle>(dialog));
      PELLIX_STEP("panel initialised");
      return TRUE;
    case WM_COMMAND: panelCommand(LOWORD(wParam)); return TRUE;
    case WM_MOVE: panelMoved(); return TRUE;
    case WM_SYSCOMMAND: panelSysCommand(wParam, lParam); return TRUE;
    default: return FALSE;
  }
}

void panelPaintingFollowsMainWindow(HWND mainWindow) {
  HWND panel = FindWindowExA(mainWindow, nullptr, MAKEINTATOM(32770), nullptr);  // dialog class
  if (!panel) return;
  const bool seen = !IsIconic(mainWindow);
  // WM_SETREDRAW keeps its state in WS_VISIBLE.
  const bool painting = (GetWindowLongPtrA(panel, GWL_STYLE) & WS_VISIBLE) != 0;
  if (seen == painting) return;
  if (seen) {
    releaseHeldTexts(panel);
    releaseHeldLists(panel);
  }
  SendMessageA(panel, WM_SETREDRAW, seen ? TRUE : FALSE, 0);
  if (seen)
    RedrawWindow(panel, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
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
