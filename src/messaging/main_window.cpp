// The main window's message table. Each case is one call; the numbers are compared in
// all 32 bits, and every number not in the table gets the default handling.
//
// Safety: a text or buffer lParam is honoured only when the message comes from the
// driver's own thread with an address of its own (Origin::OwnText): unpacked from a text
// envelope, delivered as a text by the interface library, or sent by the driver itself.
// From another process a plain window message's lParam is not an address in this
// process, and a number envelope's lParam is a number: such a message gets its usual
// answer and changes nothing. WM_COPYDATA is the reverse: its block is copied into this
// process by the system, so it is honoured only from the platform; inside an envelope
// its "COPYDATASTRUCT" would be the sender's bytes.
//
// Relays pass a message on to Tolm or to the external driver. Any process may name any
// window as Tolm or as a peer, the driver's own or another driver's, so a relay could
// come back to this driver and go round for ever; a relay that arrives while the driver
// is already passing one on is answered as usual and not passed on again.
#include "messaging/main_window.h"

#include <algorithm>
#include <optional>

#include "commands/dispatcher.h"
#include "commands/revertives.h"
#include "commands/slot_commands.h"
#include "driver/driver_state.h"
#include "driver/shutdown.h"
#include "messaging/messages.h"
#include "messaging/ns_request.h"
#include "messaging/peer_links.h"
#include "messaging/tolm_link.h"
#include "messaging/transport.h"
#include "ui/panel.h"

namespace pellix {

namespace {

// How the message being handled reached the table.
enum class Origin {
  Platform,   // the platform's window procedure: from another thread or process
  OwnText,    // the driver's own thread, lParam the address of a text of its own
  OwnNumber,  // the driver's own thread, lParam a number
};

// Set while MSG_LIBRARY_DELIVERY runs the library's receive entry; the first message that
// then reaches mainWindowProc is the delivery, and takes this origin.
std::optional<Origin> g_libraryDelivery;
bool g_relaying = false;

// Runs one relay unless a relay is already under way; `usual` is the answer otherwise.
template <typename Relay>
std::intptr_t relayOnce(std::intptr_t usual, Relay relay) {
  if (g_relaying) return usual;
  g_relaying = true;
  std::intptr_t answer = relay();
  g_relaying = false;
  return answer;
}

// MSG_REVERTIVE_RANGE does not test its range: it is clamped to the slots that exist, so
// no revertive is sent for a slot outside 1..4096.
void revertiveRange(std::uintptr_t first, std::intptr_t lParam) {
  const std::uintptr_t last = static_cast<std::uintptr_t>(lParam) & 0xFFFFu;
  const int from = first > SLOT_COUNT ? SLOT_COUNT + 1 : std::max(static_cast<int>(first), 1);
  const int to = static_cast<int>(std::min<std::uintptr_t>(last, SLOT_COUNT));
  sendRevertives(from, to, 1, 0);
}

std::intptr_t commandText(const char* text) {
  const PeerLink& control = state().externalControl;
  if (control.window)
    sendLinkText(control.window, MSG_CONTROL_COMMAND, 0, text, control.transport);
  else
    receiveCommand(text);
  return 1;
}

std::intptr_t nsRequestRelay(const char* text) {
  const PeerLink& peer = state().externalDriver;
  if (peer.window)
    sendLinkText(peer.window, MSG_NS_REQUEST_RELAY, 0, text, peer.transport);
  else
    handleNsRequest(text);
  return 0;
}

std::intptr_t nsReplyRelay(const char* text) {
  const DriverState& s = state();
  sendLinkText(s.tolmWindow, MSG_NS_REPLY, 0, text, s.tolmTransport);
  return 0;
}

std::intptr_t tolmRelay(std::uintptr_t wParam, std::intptr_t lParam) {
  platform::sendMessage(state().tolmWindow, MSG_TOLM_RELAY, wParam, lParam);
  return 0;
}

std::intptr_t handleMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam, Origin origin) {
  DriverState& s = state();
  // The text or buffer of this message, or null when it may not be touched.
  char* const text = origin == Origin::OwnText ? reinterpret_cast<char*>(lParam) : nullptr;
  switch (message) {
    case MSG_WM_CREATE: platform::setInfoHwnd(s.deviceNumber, window); return 0;
    case MSG_WM_DESTROY: platform::setInfoHwnd(s.deviceNumber, 0); return 0;
    case MSG_WM_CLOSE: shutdownDriver(); return 0;
    case MSG_WM_COPYDATA:
      if (origin == Origin::Platform)
        receiveEnvelope(s.mainWindow, wParam, platform::unpackCopyData(lParam));
      return 1;
    case MSG_WM_COMMAND: return handleMenuCommand(wParam);
    case MSG_TOLM_HERE: s.tolmWindow = wParam; return 0;
    case MSG_LIBRARY_DELIVERY: return receiveLibraryDelivery(s.mainWindow, wParam, lParam);
    case MSG_GET_REFERENCE: return s.tolmReference;
    case MSG_NS_REQUEST: return text ? handleNsRequest(text) : 0;
    case MSG_NS_REQUEST_RELAY:
      return text ? relayOnce(0, [&] { return nsRequestRelay(text); }) : 0;
    case MSG_NS_REPLY:
      return text ? relayOnce(0, [&] { return nsReplyRelay(text); }) : 0;
    case MSG_CLOSE_DRIVER: shutdownDriver(); return 0;
    case MSG_ASK_EXTERNAL: return relayOnce(0, [&] { return askExternal(wParam, lParam); });
    case MSG_GO_TXRX: return relayOnce(0, [&] { return goTxRx(wParam, lParam); });
    case MSG_ASK_INTERNAL: return relayOnce(0, [&] { return askInternal(wParam, lParam); });
    case MSG_COMMAND_TEXT: return text ? commandText(text) : 1;
    case MSG_GO_RX_ONLY: return relayOnce(0, [] { goRxOnly(); return std::intptr_t{0}; });
    case MSG_REVERTIVE_RANGE: revertiveRange(wParam, lParam); return s.mode;
    case MSG_PEER_ATTACH: attachExternalDriver(wParam, lParam, TRANSPORT_COPYDATA); return 0;
    case MSG_PEER_DETACH: detachExternalDriver(lParam); return 0;
    case MSG_SLOT_WRITE:
      if (text) peerWriteSlot(static_cast<std::uint32_t>(wParam), text, 1);
      return 0;
    case MSG_SLOT_READ:
      if (text) peerReadSlot(wParam, text);
      return 0;
    case MSG_SLOT_WRITE_SILENT:
      if (text) peerWriteSlot(static_cast<std::uint32_t>(wParam), text, 2);
      return 0;
    case MSG_GET_MODE: return s.mode;
    case MSG_SET_MODE: return setMode(static_cast<int>(wParam));
    case MSG_EXECUTE_COMMAND:
      if (text) receiveCommand(text);
      return 0;
    case MSG_SLOT_READ_IN_RANGE:
      if (text) peerReadSlotInRange(wParam, text);
      return 0;
    case MSG_PEER_ATTACH_LIBRARY: attachExternalDriver(wParam, lParam, TRANSPORT_LIBRARY); return 0;
    case MSG_CONTROL_ATTACH: attachExternalControl(wParam, lParam); return 0;
    case MSG_CONTROL_DETACH: detachExternalControl(lParam); return 0;
    case MSG_TOLM_RELAY: return relayOnce(0, [&] { return tolmRelay(wParam, lParam); });
    default: return platform::defaultWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace

std::intptr_t mainWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  const Origin origin = g_libraryDelivery.value_or(Origin::Platform);
  g_libraryDelivery.reset();
  return handleMessage(window, message, wParam, lParam, origin);
}

std::intptr_t handleOwnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return handleMessage(state().mainWindow, message, wParam, lParam, Origin::OwnText);
}

std::intptr_t handleOwnNumberMessage(std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t number) {
  return handleMessage(state().mainWindow, message, wParam, number, Origin::OwnNumber);
}

std::intptr_t receiveLibraryDelivery(WindowHandle window, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
  // The receive entry unpacks the delivery into a buffer of its own and sends it to this
  // window on this thread before anything else can reach the window procedure.
  const bool text = (static_cast<std::uintptr_t>(lParam) & LIBRARY_DELIVERY_TEXT) != 0;
  g_libraryDelivery = text ? Origin::OwnText : Origin::OwnNumber;
  std::intptr_t result = platform::libraryReceive(window, wParam, lParam);
  g_libraryDelivery.reset();
  return result;
}

}  // namespace pellix
