// The main window's title.
#include "ui/title.h"

#include "driver/driver_state.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "ui/version.h"

namespace pellix {

void showTitle(const char* stateWord) {
  const DriverState& s = state();
  // The device number is read afresh on each call; %03d pads with zeros but never cuts a longer
  // number.
  platform::setWindowTitle(
      s.mainWindow, formatText("ID_%03d - %s - V%s", s.deviceNumber, stateWord, versionText()));
}

}  // namespace pellix
