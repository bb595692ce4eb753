// The real window and dialog procedures: they unpack HWND/WPARAM/LPARAM and call the logic.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pellix::win32 {

LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK panelDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The panel paints only while it can be seen: when the main window is minimized, painting
// of the panel and its controls is held (WM_SETREDRAW), and so are the texts of its static
// controls (holdControlText). When the main window is shown again the whole panel is
// repainted as it now stands.
// Without this every count shown on a minimized panel costs a full repaint of its control.
void panelPaintingFollowsMainWindow(HWND mainWindow);

// While the panel's painting is held, its static controls' texts wait until the panel
// paints again or the control is asked for its text (held_texts.cpp). True when `text`
// was held for the control; false when it must be set at once.
bool holdControlText(HWND dialog, int controlId, const char* text);
// Gives the controls of `dialog` the texts held for them.
void releaseHeldTexts(HWND dialog);

// Likewise the entries of a list box (held_lists.cpp): while the panel's painting is held,
// entries added to its list wait, and so does a selection made in it, until the panel
// paints again or any message reaches the list box. True when they were held; false when
// they must be added at once.
bool holdListEntries(HWND dialog, int listId, const std::vector<std::string>& entries);
bool holdListSelection(HWND dialog, int listId, int index);
// Gives the list boxes of `dialog` their held entries and selection.
void releaseHeldLists(HWND dialog);

}  // namespace pellix::win32
