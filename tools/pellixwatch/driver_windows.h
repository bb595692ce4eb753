// The windows of the drivers on this desktop, by process: each driver's main window (class
// "Pellix") and its error box (a "#32770" dialog titled "! Error !", the driver's
// MessageBoxA). One EnumWindows per tick serves the whole fleet.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>

namespace pellix::tools {

struct DesktopWindows {
  std::map<DWORD, HWND> drivers;  // process id -> main window
  std::map<DWORD, HWND> boxes;    // process id -> error box
};

DesktopWindows scanDesktop();
// The text of a message box (its static control 0xFFFF), read without a message to it.
std::string boxText(HWND box);
// The device a driver window's title names ("ID_005 - TXRX ..." -> 5), if any.
std::optional<int> deviceOfWindow(HWND window);

}  // namespace pellix::tools
