// The main window's message table. Each case is one call; the numbers are compared in
// all 32 bits.
//
// Safety: a text or buffer lParam is honoured only when the message comes from the
// driver's own thread with an address of its own (MessageOrigin::OwnText): unpacked from a
// text envelope, delivered as a text by the interface library, or sent by the driver itself.
// From another process a plain window message's lParam is not an address in this
// process, and a number envelope's lParam is a number: such a message gets its usual
// answer and changes nothing. WM_COPYDATA is the reverse: its block is copied into this
// process by the system, so it is honoured only from the platform; inside an envelope
// its "COPYDATASTRUCT" would be the sender's bytes.
//
// A number that the table does not handle gets the default handling only when the system
// sent it; from an envelope or the library it is answered 0. WM_CREATE, WM_DESTROY and the
// library delivery are honoured only from the system too.
//
// Relays pass a message on to Tolm or to the external driver, each at most once per
// window on the stack (messaging/pass_on.h): a relay that would go round stops there,
// and the message still has its local effect and its usual answer.
#include "messaging/main_window.h"

#include <algorithm>
#include <optional>

#include "commands/dispatcher.h"
#include "commands/revertives.h"
#include "commands/slot_commands.h"
#include "driver/driver_state.h"
#include "driver/lifecycle.h"
#include "messaging/messages.h"
#include "messaging/nesting.h"
#include "messaging/ns_request.h"
#include "messaging/pass_on.h"
#include "messaging/peer_links.h"
#include "messaging/tolm_link.h"
#include "messaging/transport.h"
#include "ui/menu.h"

namespace pellix {

namespace {

// MSG_REVERTIVE_RANGE does not test its range: it is clamped to the slots that exist, so
// no revertive is sent for a slot outside 1..4096.
void revertiveRange(std::uintptr_t first, std::intptr_t lParam) {
  const std::uintptr_t last = static_cast<std::uintptr_t>(lParam) & 0xFFFFu;
  const int from = first > SLOT_COUNT ? SLOT_COUNT + 1 : std::max(static_cast<int>(first), 1);
  const int to = static_cast<int>(std::min<std::uintptr_t>(last, SLOT_COUNT));
  sendRevertives(from, to, RevertiveKind::Plain, 0);
}

std::intptr_t commandText(const char* text) {
  const PeerLink& control = state().externalControl;
  if (control.window)
    sendLinkText(control.window, MSG_CONTROL_COMMAND, 0, text, control.transport);
  else
    receiveCommand(text);
  return 1;
}

// With an external driver attached the request is its to answer; when the same request
// is already on its way to it, it is not sent again.
std::intptr_t nsRequestRelay(const char* text) {
  const PeerLink peer = state().externalDriver;
  if (peer.window)
    passOnOnce(MSG_NS_REQUEST_RELAY, peer.window, [&] {
      return sendLinkText(peer.window, MSG_NS_REQUEST_RELAY, 0, text, peer.transport);
    });
  else
    handleNsRequest(text);
  return 0;
}

// Once the shutdown has begun the driver is deregistered, or about to be: nothing more is
// passed on to Tolm.
std::intptr_t nsReplyRelay(const char* text) {
  if (state().closing) return 0;
  const WindowHandle tolm = state().tolmWindow;
  const Transport transport = state().tolmTransport;
  passOnOnce(MSG_NS_REPLY, tolm,
             [&] { return sendLinkText(tolm, MSG_NS_REPLY, 0, text, transport); });
  return 0;
}

std::intptr_t tolmRelay(std::uintptr_t wParam, std::intptr_t lParam) {
  if (state().closing) return 0;
  const WindowHandle tolm = state().tolmWindow;
  passOnOnce(MSG_TOLM_RELAY, tolm,
             [&] { return platform::sendMessage(tolm, MSG_TOLM_RELAY, wParam, lParam); });
  return 0;
}

std::intptr_t handleMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam, MessageOrigin origin) {
  DriverState& s = state();
  // The text or buffer of this message, or null when it may not be touched.
  char* const text = origin == MessageOrigin::OwnText ? reinterpret_cast<char*>(lParam) : nullptr;
  // Whether the system sent it: only then the window's life, the library's delivery and
  // the default handling are honoured.
  const bool system = origin == MessageOrigin::Platform;
  switch (message) {
    case MSG_WM_CREATE:
      if (system) platform::setInfoHwnd(s.deviceNumber, window);
      return 0;
    case MSG_WM_DESTROY:
      if (system) platform::setInfoHwnd(s.deviceNumber, 0);
      return 0;
    case MSG_WM_CLOSE:
      shutdownDriver();
      return 0;
    case MSG_WM_COPYDATA:
      if (system) receiveEnvelope(s.mainWindow, wParam, platform::unpackCopyData(lParam));
      return 1;
    case MSG_WM_COMMAND:
      return handleMenuCommand(wParam);
    case MSG_TOLM_HERE:
      s.tolmWindow = wParam;
      return 0;
    case MSG_LIBRARY_DELIVERY:
      return system ? receiveLibraryDelivery(s.mainWindow, wParam, lParam) : 0;
    case MSG_GET_REFERENCE:
      return s.tolmReference;
    case MSG_NS_REQUEST:
      return text ? handleNsRequest(text) : 0;
    case MSG_NS_REQUEST_RELAY:
      return text ? nsRequestRelay(text) : 0;
    case MSG_NS_REPLY:
      return text ? nsReplyRelay(text) : 0;
    case MSG_CLOSE_DRIVER:
      shutdownDriver();
      return 0;
    case MSG_ASK_EXTERNAL:
      return askExternal(wParam, lParam);
    case MSG_GO_TXRX:
      return goTxRx(wParam, lParam);
    case MSG_ASK_INTERNAL:
      return askInternal(wParam, lParam);
    case MSG_COMMAND_TEXT:
      return text ? commandText(text) : 1;
    case MSG_GO_RX_ONLY:
      goRxOnly();
      return 0;
    case MSG_REVERTIVE_RANGE:
      revertiveRange(wParam, lParam);
      return s.mode;
    case MSG_PEER_ATTACH:
      attachExternalDriver(wParam, lParam, TRANSPORT_COPYDATA);
      return 0;
    case MSG_PEER_DETACH:
      detachExternalDriver(lParam);
      return 0;
    case MSG_SLOT_WRITE:
      if (text) peerWriteSlot(static_cast<std::uint32_t>(wParam), text, PeerWrite::WithRevertive);
      return 0;
    case MSG_SLOT_READ:
      if (text) peerReadSlot(wParam, text);
      return 0;
    case MSG_SLOT_WRITE_SILENT:
      if (text) peerWriteSlot(static_cast<std::uint32_t>(wParam), text, PeerWrite::Silent);
      return 0;
    case MSG_GET_MODE:
      return s.mode;
    case MSG_SET_MODE:
      return setMode(static_cast<int>(wParam));
    case MSG_EXECUTE_COMMAND:
      if (text) receiveCommand(text);
      return 0;
    case MSG_SLOT_READ_IN_RANGE:
      if (text) peerReadSlotInRange(wParam, text);
      return 0;
    case MSG_PEER_ATTACH_LIBRARY:
      attachExternalDriver(wParam, lParam, TRANSPORT_LIBRARY);
      return 0;
    case MSG_CONTROL_ATTACH:
      attachExternalControl(wParam, lParam);
      return 0;
    case MSG_CONTROL_DETACH:
      detachExternalControl(lParam);
      return 0;
    case MSG_TOLM_RELAY:
      return tolmRelay(wParam, lParam);
    // A number from an envelope or the library was chosen by another process, and its
    // lParam is a block of ours or the sender's number: WM_GETTEXT would write the title
    // there, WM_SETTEXT would publish memory as the title.
    default:
      return system ? platform::defaultWindowProc(window, message, wParam, lParam) : 0;
  }
}

}  // namespace

std::intptr_t mainWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  std::optional<MessageOrigin>& delivery = state().libraryDelivery;
  const MessageOrigin origin = delivery.value_or(MessageOrigin::Platform);
  delivery.reset();
  const NestingLevel level;
  if (origin == MessageOrigin::Platform)
    if (const auto refusal = refusalPastBound(message, wParam, lParam)) return *refusal;
  const std::intptr_t result = handleMessage(window, message, wParam, lParam, origin);
  // A close refused past the bound is made here, once every send under way has returned.
  DriverState& s = state();
  if (s.nestingDepth == 1 && s.closeDeferred) {
    s.closeDeferred = false;
    shutdownDriver();
  }
  return result;
}

std::intptr_t handleOwnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return handleMessage(state().mainWindow, message, wParam, lParam, MessageOrigin::OwnText);
}

std::intptr_t handleOwnNumberMessage(std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t number) {
  return handleMessage(state().mainWindow, message, wParam, number, MessageOrigin::OwnNumber);
}

std::intptr_t receiveLibraryDelivery(WindowHandle window, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
  // The receive entry unpacks the delivery into a buffer of its own and sends it to this
  // window on this thread before anything else can reach the window procedure. The library
  // is loaded before the delivery is looked for: what its start-up code sends this window
  // is no delivery.
  if (!platform::libraryLoaded()) return 0;
  const bool text = (static_cast<std::uintptr_t>(lParam) & LIBRARY_DELIVERY_TEXT) != 0;
  state().libraryDelivery = text ? MessageOrigin::OwnText : MessageOrigin::OwnNumber;
  std::intptr_t result = platform::libraryReceive(window, wParam, lParam);
  state().libraryDelivery.reset();
  return result;
}

}  // namespace pellix
