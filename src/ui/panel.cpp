// Operator panel creation and the menu's start state.
#include "ui/panel.h"

#include "driver/driver_state.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "ui/trace.h"

namespace pellix {

void resetMenu() {
  DriverState& s = state();
  s.keyboardEnabled = false;
  platform::setMenuItemChecked(s.mainWindow, IDM_KEYBOARD_ENABLE, false);
  for (int item : {IDM_SLOT, IDM_INFO, IDM_STORE, IDM_LOCK})
    platform::setMenuItemEnabled(s.mainWindow, item, false);
  platform::drawMenuBar(s.mainWindow);
}

void createPanel() {
  DriverState& s = state();
  trace("Creating Dialog");
  s.panelWindow = platform::createPanelDialog(s.mainWindow);
  if (!s.panelWindow) trace("Can't create dialog box");
}

}  // namespace pellix
