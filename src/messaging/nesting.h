// The bound on nesting. Every send waits in the system's send call, and while it waits the
// system hands the main window the messages that other processes send it: each is handled
// one level deeper on the same stack. Without a bound a stalled peer and a busy client
// nest the driver until its stack overflows.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace pellix {

// How many messages the main window handles one inside the other. The driver's own frames
// of one level (window procedure, envelope unpacking and reply, command, fan-out, envelope
// send) take about 4.6 KiB on x86_64 and 3.9 KiB on i686, by the compiler's stack usage
// report, most of it the two 513-byte envelope blocks. Allowing as much again three times
// over for the system's dispatch of a sent message, a level takes under 20 KiB, and 32
// levels under 640 KiB of the 1 MiB stack that both builds reserve. Wine also stops
// delivering sent messages at 64 levels, past which a sender's message would be lost.
constexpr int NESTING_BOUND = 32;
// Past the bound a refused request envelope is still answered with its reply envelope,
// which is a send, and during it another refusal can nest: these replies stop this many
// levels further, where a request is refused without one (its sender reads that as 0 too).
constexpr int NESTING_REPLY_MARGIN = 8;

// Past the bound, a message from another thread or process that could start a send is
// refused at once: its answer (0, or 1 for WM_COPYDATA, whose request envelope gets a
// reply envelope with 0), or nothing when the message is to be handled. A close request
// refused is remembered (closeDeferred) and made when the outermost level ends. The window's own
// life (WM_CREATE, WM_DESTROY), its painting and texts, and a reply envelope are always
// handled: they start no send. Called inside the message's NestingLevel.
std::optional<std::intptr_t> refusalPastBound(std::uint32_t message, std::uintptr_t wParam,
                                              std::intptr_t lParam);

// One level of the main window's handling, for as long as it lives. The last level of a
// burst of refusals writes one trace line with their count as it ends.
class NestingLevel {
 public:
  NestingLevel();
  ~NestingLevel();
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

}  // namespace pellix
