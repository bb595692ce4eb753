// Operator panel: creation, initialisation, refresh, Store and Lock.
#include "ui/panel.h"

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/messages.h"
#include "messaging/nesting.h"
#include "messaging/tolm_link.h"
#include "messaging/transport.h"
#include "resources/resource_ids.h"
#include "store/slot_files.h"
#include "ui/trace.h"

namespace pellix {

namespace {

constexpr int kSlotTextRoom = 256;  // the text box is read into 256 bytes: 255 characters

void fillSlotList(WindowHandle panel) {
  platform::listSetColumnWidth(panel, IDC_SLOT_LIST, 40);
  std::vector<std::string> names;
  names.reserve(SLOT_COUNT);
  for (int slot = 1; slot <= SLOT_COUNT; ++slot) names.push_back(formatText("%03d", slot));
  platform::listAddAll(panel, IDC_SLOT_LIST, names);
}

// A quoted field of a command ends at its first single quote, and the command language
// has no escape for one. So that the command can only ever reach the panel slot, the
// text is cut before its first quote.
std::string storableText(std::string text) {
  std::size_t quote = text.find('\'');
  if (quote != std::string::npos) text.resize(quote);
  return text;
}

}  // namespace

void createPanel() {
  DriverState& s = state();
  trace("Creating Dialog");
  s.panelWindow = platform::createPanelDialog(s.mainWindow);
  if (!s.panelWindow) trace("Can't create dialog box");
}

void panelDialogInit(WindowHandle dialog) {
  state().panelWindow = dialog;
  initPanel();
}

void initPanel() {
  DriverState& s = state();
  const WindowHandle panel = s.panelWindow;
  platform::placeMainWindowOverPanel(s.mainWindow, panel);
  fillSlotList(panel);
  platform::listSelect(panel, IDC_SLOT_LIST, 0);
  s.panelSlot = 1;
  refreshPanel(1);
  showLinkState(IDC_CONTROL_STATE, false);
  platform::setControlText(panel, IDC_DRIVER_STATE,
                           s.defaultDriverMode == DRIVER_MODE_INTERNAL ? "Internal" : "External");
  showMode(s.startupMode == MODE_RX_ONLY ? MODE_RX_ONLY : MODE_TXRX);
}

void showLinkState(int field, bool external) {
  const WindowHandle panel = state().panelWindow;
  platform::setControlText(panel, field, external ? "/__1B0_" : "/__2B0_");
  platform::setControlText(panel, field, external ? "External" : "Internal");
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
  const bool locked = isSlot(s.panelSlot) && s.lockTable[s.panelSlot - 1] != 0;
  platform::setControlText(s.panelWindow, IDC_LOCK_STATUS, locked ? "Locked" : "Unlocked");
  platform::enableControl(s.panelWindow, IDC_LOCK_STATUS, true);
}

void panelCommand(int controlId) {
  // Another process can send the panel its commands as well as the main window its
  // messages, and Store and Lock send: they nest, and are bounded, as the main window's do.
  const NestingLevel level;
  if (refusalPastBound(MSG_WM_COMMAND, static_cast<std::uintptr_t>(controlId), 0)) return;
  switch (controlId) {
    case IDC_STORE: storePanelText(); break;
    case IDC_LOCK_STATUS: togglePanelLock(); break;
    case IDC_SLOT_LIST: selectPanelSlot(); break;
    default: break;
  }
}

void panelMoved() { platform::pinPanelToParent(state().panelWindow); }

void panelSysCommand(std::uintptr_t wParam, std::intptr_t lParam) {
  platform::sendMessage(state().mainWindow, MSG_WM_SYSCOMMAND, wParam & 0xFFFFu, lParam);
}

void selectPanelSlot() {
  DriverState& s = state();
  s.panelSlot = platform::listSelection(s.panelWindow, IDC_SLOT_LIST) + 1;
  if (isSlot(s.panelSlot)) refreshPanel(s.panelSlot);
}

void storePanelText() {
  DriverState& s = state();
  const std::string typed = platform::controlText(s.panelWindow, IDC_SLOT_TEXT, kSlotTextRoom);
  if (!isSlot(s.panelSlot)) return;
  const std::string command = formatText("IW %d '%s' %d", s.deviceNumber,
                                         storableText(typed).c_str(), s.panelSlot);
  trace(command);
  if (s.externalControl.window)
    sendLinkText(s.externalControl.window, MSG_CONTROL_COMMAND, 0, command.c_str(),
                 s.externalControl.transport);
  else
    receiveCommand(command.c_str());
}

void togglePanelLock() {
  DriverState& s = state();
  if (!s.locksEnabled || !isSlot(s.panelSlot)) return;
  const bool locked = s.lockTable[s.panelSlot - 1] != 0;
  const std::string command =
      formatText("IL %d %d %d %d", s.deviceNumber, s.panelSlot, s.panelSlot, locked ? 0 : 1);
  dispatchCommand(command.c_str());
  refreshPanel(s.panelSlot);
}

}  // namespace pellix
