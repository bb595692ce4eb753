// The nesting bound: the depth count, the refusal past it, the trace line per burst.
#include "messaging/nesting.h"

#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/messages.h"
#include "messaging/transport.h"
#include "ui/trace.h"

namespace pellix {

namespace {

constexpr std::uint32_t kWmUser = 0x400;

// A reply envelope only completes a send under way: it is taken at any depth.
bool isReplyEnvelope(std::uint32_t message, std::intptr_t lParam) {
  return message == MSG_WM_COPYDATA &&
         (platform::unpackCopyData(lParam).dwData >> 16) == MSG_COPYDATA_REPLY;
}

// The messages whose handling can send: every message of the control system
// (WM_USER and up), a request envelope, a close and a menu command.
bool maySend(std::uint32_t message) {
  return message >= kWmUser || message == MSG_WM_COPYDATA || message == MSG_WM_CLOSE ||
         message == MSG_WM_COMMAND;
}

}  // namespace

std::optional<std::intptr_t> refusalPastBound(std::uint32_t message, std::uintptr_t wParam,
                                              std::intptr_t lParam) {
  DriverState& s = state();
  if (s.nestingDepth <= NESTING_BOUND || !maySend(message) || isReplyEnvelope(message, lParam))
    return std::nullopt;
  ++s.nestingRefused;
  // Its sender cannot tell this refusal from a close made (both are 0) and may never ask
  // again: Tolm asks each driver once as it shuts down. The close is kept for later.
  if (message == MSG_WM_CLOSE || message == MSG_CLOSE_DRIVER) s.closeDeferred = true;
  if (message != MSG_WM_COPYDATA) return 0;
  if (s.nestingDepth <= NESTING_BOUND + NESTING_REPLY_MARGIN)
    refuseEnvelope(s.mainWindow, wParam, platform::unpackCopyData(lParam));
  return 1;
}

NestingLevel::NestingLevel() { ++state().nestingDepth; }

NestingLevel::~NestingLevel() {
  DriverState& s = state();
  // Leaving the level at the bound ends the burst: nothing more is refused until the
  // nesting reaches it again.
  if (s.nestingDepth-- == NESTING_BOUND && s.nestingRefused > 0) {
    trace(formatText("Nesting bound of %d levels reached: %d message(s) refused", NESTING_BOUND,
                     s.nestingRefused));
    s.nestingRefused = 0;
  }
}

}  // namespace pellix
