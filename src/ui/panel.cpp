// Operator panel creation and the menu's start state.
#include "ui/panel.h"

#include "driver/driver_state.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "store/slot_files.h"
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

void refreshPanel(int slot) {
  DriverState& s = state();
  char text[SLOT_READ_BYTES];
  readSlot(slot, text);
  platform::setControlText(s.panelWindow, IDC_SLOT_TEXT, text);
  if (!s.locksEnabled) {
    platform::setControlText(s.panelWindow, IDC_LOCK_STATUS, "Disabled");
    platform::enableControl(s.panelWindow, IDC_LOCK_STATUS, false);
    return;
  }
  const bool locked = s.panelSlot >= 1 && s.panelSlot <= SLOT_COUNT && s.lockTable[s.panelSlot - 1] != 0;
  platform::setControlText(s.panelWindow, IDC_LOCK_STATUS, locked ? "Locked" : "Unlocked");
  platform::enableControl(s.panelWindow, IDC_LOCK_STATUS, true);
}

}  // namespace pellix
