// Reading and driving a driver's operator panel and About box from the test process.
//
// The panel is a child dialog ("#32770") of the driver's main window; the About box is a
// modal top-level "#32770" titled "Dialog". Every call is a bounded send, so a hung
// driver fails the test instead of hanging it.
//
// Wine 8 quirks worked around here:
// - a cross-process LB_GETTEXT sent with SendMessageA hands back UTF-16; list entries
//   are read with SendMessageW and converted;
// - WM_GETTEXT and WM_SETTEXT sent with SendMessageA carry their texts across processes
//   (and a 300-character text whole), like the driver's own ANSI calls.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "wait.h"

namespace pellix::systest {

constexpr char ABOUT_BOX_TITLE[] = "Dialog";

// The panel of a driver's main window, or null.
HWND findPanel(HWND mainWindow);
// Waits until the panel exists and its start is complete (the interface mode, which its
// initialisation writes last, is shown).
HWND waitForPanel(HWND mainWindow, std::chrono::milliseconds limit = WAIT_LIMIT);

// A control's text (WM_GETTEXT); nothing when the control is missing or did not answer.
std::optional<std::string> controlText(HWND dialog, int id);
// Sets a control's text (WM_SETTEXT); whether the control took it.
bool setControlText(HWND dialog, int id, const std::string& text);
// What a control sends its dialog: WM_COMMAND with the control's id and the notification
// `code`, lParam the control. Whether the dialog answered.
bool notifyDialog(HWND dialog, int id, WORD code);
// What the operator's click on a push button sends its dialog: BN_CLICKED.
bool clickButton(HWND dialog, int id);
// Entry `index` of a list box selected as the operator's click selects it (LB_SETCURSEL,
// which notifies nothing itself), then the list's notification `code` to its dialog
// (LBN_SELCHANGE for a click). Whether both were answered.
bool pickListEntry(HWND dialog, int id, int index, WORD code = LBN_SELCHANGE);

std::optional<int> listCount(HWND dialog, int id);
std::optional<int> listSelection(HWND dialog, int id);
std::optional<std::string> listEntry(HWND dialog, int id, int index);

// The driver process's modal About box once it is shown (initialised), or null.
HWND waitForAboutBox(DWORD processId, std::chrono::milliseconds limit = WAIT_LIMIT);

}  // namespace pellix::systest
