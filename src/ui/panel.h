// The operator panel (dialog "MAINDIALOG").
//
// The panel never changes a slot itself: Store builds "IW <device> '<text>' <slot>" and
// hands it to the received-command path (or to an attached external control); Lock
// builds "IL <device> <slot> <slot> 0|1" and gives it to the dispatcher.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pellix {

// The start-up's last step: creates the panel dialog; traces "Can't create dialog box" on
// failure.
void createPanel();
// Shows in a link's state field (IDC_DRIVER_STATE or IDC_CONTROL_STATE) whether the link is
// external: first its marker text ("/__1B0_" or "/__2B0_"), then the word that stays
// ("External" or "Internal").
void showLinkState(int field, bool external);
// Shows slot's stored text and the panel slot's lock state ("Disabled", "Locked",
// "Unlocked") on the lock button.
void refreshPanel(int slot);

// The panel dialog's messages, as its dialog procedure hands them on.
void panelDialogInit(WindowHandle dialog);  // WM_INITDIALOG
void panelCommand(int controlId);           // WM_COMMAND, by control identifier alone
void panelMoved();                          // WM_MOVE
void panelSysCommand(std::uintptr_t wParam, std::intptr_t lParam);  // WM_SYSCOMMAND

void initPanel();
void selectPanelSlot();
void storePanelText();
void togglePanelLock();

}  // namespace pellix
