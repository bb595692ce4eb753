// Finding the driver window of a device: first through trelmolib.dll's table
// (getInfoHwnd, loaded at run time), then by its main window: class "Pellix" and a title that
// begins with "ID_%03d" (for device 5: "ID_005 - TXRX - V1.0.0.1").
#pragma once

#include <windows.h>

namespace pellix::tools {

// The device's driver window, or null when none is found.
HWND findDriverWindow(int device);
// The same by window title only (no table).
HWND findDriverWindowByTitle(int device);

}  // namespace pellix::tools
