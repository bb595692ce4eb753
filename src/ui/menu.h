// The main window's menu ("MENU"): its start state and its commands. Slot, Info, Store and
// Lock work on the operator panel (ui/panel.h).
#pragma once

#include <cstdint>

namespace pellix {

// Menu start state: Keyboard > Enable unchecked; Slot, Info, Store, Lock grayed.
void resetMenu();

// WM_COMMAND of the main window: the whole wParam must equal a menu item's identifier.
// Always answers 0.
std::intptr_t handleMenuCommand(std::uintptr_t wParam);

}  // namespace pellix
