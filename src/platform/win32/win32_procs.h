// The real window and dialog procedures: they unpack HWND/WPARAM/LPARAM and call the logic.
#pragma once

#include <windows.h>

namespace pellix::win32 {

LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK panelDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace pellix::win32
