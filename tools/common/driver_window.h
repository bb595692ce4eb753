// Finding the driver window of a device: first through trelmolib.dll's table
// (getInfoHwnd, loaded at run time), then by its main window: class "Pellix" and a title that
// begins with "ID_%03d" (for device 5: "ID_005 - TXRX - V1.0.0.1"). The table is shared
// memory that other processes can write: its window is used only when it is of the driver's
// class and its title names the device (getInfoHwnd has checked that it belongs to the
// process its entry records); otherwise the title search decides, and stderr says so.
#pragma once

#include <windows.h>

namespace pellix::tools {

// The device's driver window, or null when none is found.
HWND findDriverWindow(int device);
// The same by window title only (no table).
HWND findDriverWindowByTitle(int device);
// `window` is of the driver's class and its title names `device`.
bool isDriverWindowOf(HWND window, int device);

}  // namespace pellix::tools
