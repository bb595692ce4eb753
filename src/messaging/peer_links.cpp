// External driver and external control links.
#include "messaging/peer_links.h"

#include "driver/driver_state.h"
#include "messaging/messages.h"
#include "messaging/pass_on.h"
#include "messaging/tolm_link.h"
#include "resources/resource_ids.h"
#include "ui/panel.h"

namespace pellix {

namespace {

bool isDevice(std::intptr_t value) { return value == state().deviceNumber; }

// Takes the place of whatever peer the link held before; that earlier peer is sent nothing.
void attach(PeerLink& link, WindowHandle peer, Transport kind, std::uint32_t attachedMessage,
            int field) {
  // The link is stored before the send because the peer may send messages back while it handles
  // the notice, and those must already find it as the link's window.
  link.window = peer;
  link.transport = kind;
  platform::sendMessage(peer, attachedMessage, state().mainWindow, state().deviceNumber);
  showLinkState(field, true);
}

// Here lParam must equal the device number exactly, with no flag bit masked off as the attaches
// do. A repeated detach finds window 0 and does nothing.
void detach(PeerLink& link, std::intptr_t lParam, int field) {
  if (!link.window || !isDevice(lParam)) return;
  showLinkState(field, false);
  link.window = 0;
}

}  // namespace

void attachExternalDriver(WindowHandle peer, std::intptr_t lParam, Transport kind) {
  // The mask drops bit 15, so for device 5 both 5 and 0x8005 are accepted.
  if (!isDevice(lParam & 0x7FFF)) return;
  attach(state().externalDriver, peer, kind, MSG_PEER_ATTACHED, IDC_DRIVER_STATE);
}

void detachExternalDriver(std::intptr_t lParam) {
  detach(state().externalDriver, lParam, IDC_DRIVER_STATE);
}

void attachExternalControl(WindowHandle peer, std::intptr_t lParam) {
  // This mask drops bit 14 instead: for device 5, 0x4005 is accepted but 0x8005 is not.
  if (!isDevice(lParam & 0xBFFF)) return;
  attach(state().externalControl, peer, TRANSPORT_COPYDATA, MSG_CONTROL_ATTACHED,
         IDC_CONTROL_STATE);
}

void detachExternalControl(std::intptr_t lParam) {
  detach(state().externalControl, lParam, IDC_CONTROL_STATE);
}

// Asks the attached external driver, or answers from the setting when none is attached or
// the same question is already on its way to it.
std::intptr_t askExternal(std::uintptr_t, std::intptr_t lParam) {
  DriverState& s = state();
  if (!isDevice(lParam)) return 0;
  const WindowHandle peer = s.externalDriver.window;
  if (platform::isWindow(peer))
    if (auto answer = passOnOnce(MSG_ASK_EXTERNAL, peer, [&] {
          return platform::sendMessage(peer, MSG_ASK_EXTERNAL, 0, s.deviceNumber);
        }))
      return *answer;
  return s.defaultDriverMode == DRIVER_MODE_EXTERNAL ? 1 : 0;
}

// The counterpart of askExternal, except that wParam is passed on to the peer. Without a peer's
// answer the two give opposite results from the same setting.
std::intptr_t askInternal(std::uintptr_t wParam, std::intptr_t lParam) {
  DriverState& s = state();
  if (!isDevice(lParam)) return 0;
  const WindowHandle peer = s.externalDriver.window;
  if (platform::isWindow(peer))
    if (auto answer = passOnOnce(MSG_ASK_INTERNAL, peer, [&] {
          return platform::sendMessage(peer, MSG_ASK_INTERNAL, wParam, s.deviceNumber);
        }))
      return *answer;
  return s.defaultDriverMode != DRIVER_MODE_EXTERNAL ? 1 : 0;
}

std::intptr_t goTxRx(std::uintptr_t wParam, std::intptr_t lParam) {
  DriverState& s = state();
  if (!isDevice(lParam)) return 0;
  const WindowHandle peer = s.externalDriver.window;
  const std::intptr_t answer =
      peer ? passOnOnce(
                 MSG_GO_TXRX, peer,
                 [&] { return platform::sendMessage(peer, MSG_GO_TXRX, wParam, s.deviceNumber); })
                 .value_or(1)
           : 1;
  // A peer that answers 0 vetoes the change, so display and mode stay as they were. No peer, or a
  // relay that was not made, counts as 1.
  if (answer == 0) return 0;
  showMode(MODE_TXRX);
  s.mode = MODE_TXRX;
  return answer;
}

// Unlike goTxRx, the mode changes before the peer is told and its answer is dropped, so a peer
// cannot hold the driver in Tx/Rx.
void goRxOnly() {
  DriverState& s = state();
  showMode(MODE_RX_ONLY);
  s.mode = MODE_RX_ONLY;
  const WindowHandle peer = s.externalDriver.window;
  if (peer)
    passOnOnce(MSG_GO_RX_ONLY, peer, [&] {
      return platform::sendMessage(peer, MSG_GO_RX_ONLY, s.mainWindow, s.deviceNumber);
    });
}

}  // namespace pellix
