// Reading and driving the windows of a driver process from the test: its main window
// (class "Pellix") and its modal message boxes.
//
// A driver's MessageBoxA is a "#32770" dialog titled "! Error !"; its text is the
// static control 0xFFFF. It is dismissed with IDOK: under Wine WM_CLOSE returns
// IDCANCEL, which is not what an operator's click gives.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "wait.h"

namespace pellix::systest {

constexpr char ERROR_BOX_TITLE[] = "! Error !";

// The top-level window of class "Pellix" that belongs to the process, or null.
HWND findDriverWindow(DWORD processId);
HWND waitForDriverWindow(DWORD processId, std::chrono::milliseconds limit = WAIT_LIMIT);
std::string windowTitle(HWND window);
std::string windowClass(HWND window);

// A message box of the process with the given title, or null.
HWND findMessageBox(DWORD processId, const std::string& title = ERROR_BOX_TITLE);
HWND waitForMessageBox(DWORD processId, const std::string& title = ERROR_BOX_TITLE,
                       std::chrono::milliseconds limit = WAIT_LIMIT);
std::string messageBoxText(HWND box);
// Presses OK. Returns whether the box took the command in time.
bool dismissMessageBox(HWND box);

// Every top-level window of the desktop, one line each: handle, class, title, owner
// process, and whether it answers (a window that does not can hold up anything that
// sends to all windows). Message boxes show their text. For the report of a failed test.
std::string describeDesktop();

// SendMessageA with a time-out, so that a hung driver cannot hang the test. Nothing
// when the window does not exist or did not answer in time.
std::optional<LRESULT> sendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   std::chrono::milliseconds limit = WAIT_LIMIT);

}  // namespace pellix::systest
