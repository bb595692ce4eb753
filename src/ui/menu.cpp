// The main window's menu: its start state, the keyboard toggle and the menu commands.
#include "ui/menu.h"

#include "driver/driver_state.h"
#include "driver/lifecycle.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "ui/about.h"
#include "ui/panel.h"

namespace pellix {

namespace {

// Changes only how the menu looks: the caller keeps keyboardEnabled in step and redraws the menu
// bar afterwards.
void setKeyboardItems(bool enabled) {
  DriverState& s = state();
  platform::setMenuItemChecked(s.mainWindow, IDM_KEYBOARD_ENABLE, enabled);
  for (int item : {IDM_SLOT, IDM_INFO, IDM_STORE})
    platform::setMenuItemEnabled(s.mainWindow, item, enabled);
  // With locks disabled, Lock stays grayed even while the other three items are enabled.
  platform::setMenuItemEnabled(s.mainWindow, IDM_LOCK, enabled && s.locksEnabled);
}

void focusSlotList() {
  const WindowHandle panel = state().panelWindow;
  platform::focusControl(panel, IDC_SLOT_LIST);
  // A negative index means no row is selected; row 0, slot 1, is then chosen, while an existing
  // selection is kept.
  if (platform::listSelection(panel, IDC_SLOT_LIST) < 0) platform::listSelect(panel, IDC_SLOT_LIST, 0);
}

void toggleKeyboard() {
  DriverState& s = state();
  s.keyboardEnabled = !s.keyboardEnabled;
  setKeyboardItems(s.keyboardEnabled);
  platform::drawMenuBar(s.mainWindow);
}

}  // namespace

void resetMenu() {
  state().keyboardEnabled = false;
  setKeyboardItems(false);
  platform::drawMenuBar(state().mainWindow);
}

std::intptr_t handleMenuCommand(std::uintptr_t wParam) {
  DriverState& s = state();
  switch (wParam) {
    case IDM_EXIT: shutdownDriver(); break;
    case IDM_KEYBOARD_ENABLE:
      // Focus moves to the slot list on switching off as well as on.
      toggleKeyboard();
      focusSlotList();
      break;
    case IDM_SLOT: focusSlotList(); break;
    case IDM_INFO: platform::focusControl(s.panelWindow, IDC_SLOT_TEXT); break;
    case IDM_STORE:
      // Graying does not stop a WM_COMMAND sent straight to the window, so the flag is tested
      // again here.
      if (s.keyboardEnabled) storePanelText();
      break;
    case IDM_LOCK:
      if (s.keyboardEnabled) togglePanelLock();
      break;
    case IDM_ABOUT: showAboutBox(); break;
    default: break;
  }
  return 0;
}

}  // namespace pellix
