// The operator panel and the main window's menu.
#pragma once

namespace pellix {

// Menu start state: Keyboard > Enable unchecked; Slot, Info, Store, Lock grayed.
void resetMenu();
// Start-up step 6: creates the panel dialog; traces "Can't create dialog box" on failure.
void createPanel();
// Shows slot's stored text and the panel slot's lock state ("Disabled", "Locked",
// "Unlocked") on the lock button.
void refreshPanel(int slot);

}  // namespace pellix
