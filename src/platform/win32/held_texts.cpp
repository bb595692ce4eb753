// The texts of the panel's static controls while the panel does not paint.
//
// While the main window is minimized the panel's painting is held (window_procs.cpp), yet
// the driver sets its counters after every command. Under the window manager a window's
// text is kept by the system, so each new text is a round trip to it: on every command,
// for texts nobody can see. So while the panel's painting is held, a static control's new
// text waits here, and reaches the control when the panel paints again, and when
// WM_GETTEXT or WM_GETTEXTLENGTH reaches the control: a reader that asks the control
// (GetDlgItemText, or WM_GETTEXT sent from another process) gets the latest text. A reader
// that takes the system's copy without asking the control (InternalGetWindowText, for one)
// gets the last text that reached the control, until the panel paints again. Static
// controls send no notification when their text changes, so holding theirs changes nothing
// else; other controls get their texts at once.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/win32_procs.h"

namespace pellix::win32 {

namespace {

struct HeldText {
  HWND dialog = nullptr;
  int controlId = 0;
  HWND control = nullptr;     // null: not a static control, never held
  WNDPROC original = nullptr;  // the control's own procedure, called for every message
  std::string text;
  bool held = false;
};

std::vector<HeldText> g_controls;

bool isStatic(HWND control) {
  char name[16] = {};
  return GetClassNameA(control, name, sizeof name) > 0 && lstrcmpiA(name, "Static") == 0;
}

std::vector<HeldText>::iterator byControl(HWND control) {
  return std::find_if(g_controls.begin(), g_controls.end(),
                      [control](const HeldText& entry) { return entry.control == control; });
}

void release(HeldText& entry) {
  if (!entry.held) return;
  entry.held = false;  // first: the WM_SETTEXT below passes heldTextProc
  SetWindowTextA(entry.control, entry.text.c_str());
}

LRESULT CALLBACK heldTextProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  auto entry = byControl(control);
  if (entry == g_controls.end()) return DefWindowProcA(control, message, wParam, lParam);
  const WNDPROC original = entry->original;
  switch (message) {
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: release(*entry); break;
    case WM_SETTEXT: entry->held = false; break;  // a newer text than the one held
    case WM_NCDESTROY:
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      g_controls.erase(entry);
      break;
    default: break;
  }
  return CallWindowProcA(original, control, message, wParam, lParam);
}

// The entry of a control of a dialog, made on first use.
HeldText& entryOf(HWND dialog, int controlId) {
  auto entry = std::find_if(g_controls.begin(), g_controls.end(), [&](const HeldText& e) {
    return e.dialog == dialog && e.controlId == controlId;
  });
  if (entry != g_controls.end()) return *entry;
  HeldText made;
  made.dialog = dialog;
  made.controlId = controlId;
  HWND control = GetDlgItem(dialog, controlId);
  if (control && isStatic(control)) {
    made.control = control;
    made.original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(heldTextProc)));
  }
  g_controls.push_back(std::move(made));
  return g_controls.back();
}

}  // namespace

bool holdControlText(HWND dialog, int controlId, const char* text) {
  // Only a child dialog (the panel) whose painting is held: WM_SETREDRAW keeps its state
  // in WS_VISIBLE.
  const LONG_PTR style = GetWindowLongPtrA(dialog, GWL_STYLE);
  if ((style & WS_CHILD) == 0 || (style & WS_VISIBLE) != 0) return false;
  HeldText& entry = entryOf(dialog, controlId);
  if (entry.control == nullptr) return false;
  entry.text = text;
  entry.held = true;
  return true;
}

void releaseHeldTexts(HWND dialog) {
  for (HeldText& entry : g_controls)
    if (entry.dialog == dialog) release(entry);
}

}  // namespace pellix::win32
