// Received-command entry, dispatcher and echo to the external driver.
#include "commands/dispatcher.h"

#include <cstring>

#include "commands/log_commands.h"
#include "commands/slot_commands.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/messages.h"
#include "messaging/transport.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"

namespace pellix {

namespace {
constexpr std::size_t kMaxCommand = 511;
}

void receiveCommand(const char* text) {
  char command[kMaxCommand + 1] = {};
  // At most 511 bytes are copied into the zeroed 512-byte buffer, so even a cut command stays
  // null-terminated.
  std::memcpy(command, text, ::strnlen(text, kMaxCommand));
  dispatchCommand(command);
  DriverState& s = state();
  // Adding as unsigned avoids signed overflow, which is undefined: after 2147483647 the count goes
  // on at -2147483648.
  s.rxCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.rxCount) + 1u);
  platform::setControlText(s.panelWindow, IDC_RX_COUNT, formatText("%08ld", static_cast<long>(s.rxCount)));
}

void dispatchCommand(const char* text) {
  // The echo precedes the checks below, so the peer also gets texts that are too short or select
  // no command.
  if (state().externalDriver.window) echoCommand(text);
  if (std::strlen(text) < 2) return;
  // The first character is not checked: "XW" selects the write just as "IW" does.
  switch (text[1]) {
    case 'W': writeCommand(text); break;
    case 'P': pollCommand(text); break;
    case 'Q': queryCommand(text); break;
    case 'L': lockCommand(text); break;
    case 'F': fileLogCommand(text); break;
    case 'H': printerLineCommand(text); break;
    default: break;
  }
}

// Does not test the peer's window itself; dispatchCommand does so before calling.
std::intptr_t echoCommand(const char* text) {
  const PeerLink& peer = state().externalDriver;
  return sendLinkText(peer.window, MSG_PEER_COMMAND_ECHO, 0, text, peer.transport);
}

}  // namespace pellix
