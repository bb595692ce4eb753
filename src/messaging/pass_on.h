// Passing a message on to another window (a relay), once.
//
// Any process may name any window as Tolm or as a peer: the driver's own, or another
// driver's that names this one in turn. A relay could then come back and go round for
// ever. So a message is not passed to a window that this thread is already passing that
// same message to; everything else, the message's local effect and its answer included,
// goes on as usual. Example: the driver as its own external driver gets MSG_GO_TXRX,
// passes it to itself, and the nested MSG_GO_TXRX, finding (2180, itself) under way,
// sets the mode without passing it on again.
#pragma once

#include <cstdint>
#include <optional>

#include "driver/driver_state.h"

namespace pellix {

// Runs `send` (which sends `message` to `target`) and returns its answer, unless that
// message is already being passed to that window further up the stack, or the relays
// are nested deeper than PASS_ON_DEPTH: then it sends nothing and returns nothing.
template <typename Send>
std::optional<std::intptr_t> passOnOnce(std::uint32_t message, WindowHandle target, Send send) {
  DriverState& s = state();
  if (s.passOnCount >= PASS_ON_DEPTH) return std::nullopt;
  for (int i = 0; i < s.passOnCount; ++i)
    if (s.passOns[i].message == message && s.passOns[i].target == target) return std::nullopt;
  s.passOns[s.passOnCount++] = PassOn{message, target};
  const std::intptr_t answer = send();
  if (s.passOnCount > 0) --s.passOnCount;
  return answer;
}

}  // namespace pellix
