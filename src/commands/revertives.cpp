// The revertive fan-out and the Tx counter.
#include "commands/revertives.h"

#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/messages.h"
#include "messaging/transport.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "store/slot_files.h"

namespace pellix {

namespace {

// Whether a revertive may still go out. Every send of a fan-out waits, and a close request
// handled meanwhile deregisters the driver and closes its files: from then on a slot
// cannot be read, and Tolm and the peers must hear nothing more from this driver.
bool mayStillSend() { return !state().closing && slotFilesOpen(); }

void sendToPeer(const PeerLink& peer, const char* text) {
  if (peer.window && mayStillSend())
    sendLinkText(peer.window, MSG_PEER_SLOT, static_cast<std::uintptr_t>(state().deviceNumber),
                 text, peer.transport);
}

}  // namespace

void sendRevertives(int first, int last, RevertiveKind kind, int tag) {
  DriverState& s = state();
  // Without the data file (before it is opened, or once the shutdown has closed it) a
  // slot cannot be read: an empty revertive would be a wrong one. The test is made again
  // before every send, since the shutdown can run inside any of them.
  const bool query = kind != RevertiveKind::Plain;
  const std::uint32_t message = query ? MSG_QUERY_REVERTIVE : MSG_REVERTIVE;
  for (int slot = first; slot <= last && mayStillSend(); ++slot) {
    char text[SLOT_READ_BYTES];
    // A slot that could not be read is not reported: an empty text would claim it empty.
    if (!readSlot(slot, text)) continue;
    // Links are read afresh for every slot: a peer may attach or detach, and Tolm may
    // announce a new window, while the driver waits inside one of these sends.
    if (s.mode != MODE_RX_ONLY) {
      std::uint32_t wParam = static_cast<std::uint32_t>(tag);
      if (slot == last && query) wParam |= 0x8000u;
      const std::string revertive = formatText("IR %03d %03d '%s'", s.deviceNumber, slot, text);
      sendLinkText(s.tolmWindow, message, wParam, revertive.c_str(), s.tolmTransport);
      s.txCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.txCount) + 1u);
    }
    if (s.externalDriver.window || s.externalControl.window) {
      const std::string peerText = formatText("%d,%s", slot, text);
      sendToPeer(s.externalDriver, peerText.c_str());
      sendToPeer(s.externalControl, peerText.c_str());
    }
  }
  platform::setControlText(s.panelWindow, IDC_TX_COUNT,
                           formatText("%08ld", static_cast<long>(s.txCount)));
}

}  // namespace pellix
