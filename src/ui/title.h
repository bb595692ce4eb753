// The main window's title: the device, the driver's state and its version, as in
// "ID_005 - TXRX - V1.0.0.1". Other programs find a device's driver by its beginning.
#pragma once

namespace pellix {

// Sets the title "ID_<device %03d> - <stateWord> - V<version>".
void showTitle(const char* stateWord);

}  // namespace pellix
