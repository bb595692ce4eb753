// The entries of a panel list box filled while the panel does not paint.
//
// The panel is made while the main window is hidden, and stays unpainted while it is
// minimized (window_procs.cpp), yet the slot list gets its 4096 entries at start. Adding
// them one by one costs more than the rest of the panel together, for a list that nobody
// sees until the window is shown. So while the panel's painting is held, the entries given
// to a list wait here, with the selection made meanwhile, and reach the list box when the
// panel paints again, or as soon as anything at all reaches the list box: any message it
// gets (LB_GETCOUNT, LB_GETTEXT, a click, a key, the focus, from this process or another)
// first gives it its entries and selection, then goes on to the list box. So whoever asks
// the list finds every entry, in order, and the selection, as if they had been added at
// once.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/step_clock.h"
#include "platform/win32/win32_procs.h"

namespace pellix::win32 {

namespace {

struct HeldList {
  HWND dialog = nullptr;
  HWND list = nullptr;
  WNDPROC original = nullptr;  // the list box's own procedure
  std::vector<std::string> entries;
  bool selects = false;  // a selection was made while held
  int selection = -1;
};

std::vector<HeldList> g_lists;

std::vector<HeldList>::iterator byList(HWND list) {
  return std::find_if(g_lists.begin(), g_lists.end(),
                      [list](const HeldList& held) { return held.list == list; });
}

// Gives the list box its held entries and selection, and its own procedure back.
void release(std::vector<HeldList>::iterator held) {
  const HeldList entry = std::move(*held);
  g_lists.erase(held);  // first: the messages below go straight to the list box
  SetWindowLongPtrA(entry.list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(entry.original));
  std::size_t bytes = 0;
  for (const std::string& text : entry.entries) bytes += text.size() + 1;
  SendMessageA(entry.list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(entry.list, LB_INITSTORAGE, entry.entries.size(), static_cast<LPARAM>(bytes));
  for (const std::string& text : entry.entries)
    SendMessageA(entry.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (entry.selects) SendMessageA(entry.list, LB_SETCURSEL, static_cast<WPARAM>(entry.selection), 0);
  SendMessageA(entry.list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(entry.list, nullptr, TRUE);
  PELLIX_STEP("held slot list filled");
}

LRESULT CALLBACK heldListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  auto held = byList(list);
  if (held == g_lists.end()) return DefWindowProcA(list, message, wParam, lParam);
  const WNDPROC original = held->original;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    g_lists.erase(held);
  } else {
    release(held);
  }
  return CallWindowProcA(original, list, message, wParam, lParam);
}

// Whether the dialog is a child dialog (the panel) whose painting is held: WM_SETREDRAW
// keeps its state in WS_VISIBLE.
bool paintingHeld(HWND dialog) {
  const LONG_PTR style = GetWindowLongPtrA(dialog, GWL_STYLE);
  return (style & WS_CHILD) != 0 && (style & WS_VISIBLE) == 0;
}

}  // namespace

bool holdListEntries(HWND dialog, int listId, const std::vector<std::string>& entries) {
  HWND list = GetDlgItem(dialog, listId);
  if (list == nullptr) return false;
  auto held = byList(list);
  if (held == g_lists.end()) {
    if (!paintingHeld(dialog)) return false;
    HeldList made;
    made.dialog = dialog;
    made.list = list;
    made.original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(heldListProc)));
    g_lists.push_back(std::move(made));
    held = g_lists.end() - 1;
  }
  held->entries.insert(held->entries.end(), entries.begin(), entries.end());
  return true;
}

bool holdListSelection(HWND dialog, int listId, int index) {
  auto held = byList(GetDlgItem(dialog, listId));
  if (held == g_lists.end()) return false;
  // As LB_SETCURSEL: an index past the entries selects nothing.
  held->selects = true;
  held->selection = index >= 0 && static_cast<std::size_t>(index) < held->entries.size() ? index : -1;
  return true;
}

void releaseHeldLists(HWND dialog) {
  for (auto held = g_lists.begin(); held != g_lists.end();) {
    if (held->dialog != dialog) {
      ++held;
      continue;
    }
    release(held);
    held = g_lists.begin();
  }
}

}  // namespace pellix::win32
