// Copy-data envelopes, as the control system's programs exchange them.
//
// Wire format: WM_COPYDATA, wParam = the sender's window, COPYDATASTRUCT:
//   dwData = (message << 16) | (wParam & 0xFFFF)
//   cbData = 513 for a text: the text (at most 512 characters), a NUL, zero fill to 513 bytes
//          = 16 for a number: the 32-bit value as "%08lx", a NUL, 7 zero bytes
// The receiver tells the form by cbData alone (16 = number). Every receiver of a request
// handles it and, before returning from WM_COPYDATA, sends a reply envelope to the sender:
// dwData = (2984 << 16) | (result & 0xFFFF), carrying the request's 513-byte block as the
// handling left it, or the number; it returns 1. A reply (2984) is stored, never answered.
//
// Example: the command text "IW 5 'Studio' 12" to device 5's driver travels as
//   dwData = 0x088D0000 (2189 << 16, wParam 0), cbData = 513, "IW 5 'Studio' 12\0\0...";
// the driver answers with dwData = 0x0BA80001 (2984 << 16 | result 1) and the same block.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "messaging/messages.h"

namespace pellix::tools {

struct Envelope {
  unsigned message = 0;
  unsigned wParam = 0;  // 16 bits on the wire
  bool isNumber = false;
  std::uint32_t number = 0;                       // the number form's value
  std::array<char, ENVELOPE_TEXT_BYTES> block{};  // the text form's block, always NUL-terminated

  std::string text() const { return block.data(); }
};

Envelope textEnvelope(unsigned message, unsigned wParam, std::string_view text);
Envelope numberEnvelope(unsigned message, unsigned wParam, std::uint32_t number);
// Unpacks a received COPYDATASTRUCT (any cbData; at most 513 bytes are read).
Envelope unpackEnvelope(const COPYDATASTRUCT& data);

// The last reply envelope that arrived at one of our windows.
struct ReplyStore {
  bool received = false;
  int result = 0;  // low 16 bits of the reply's dwData
  std::string text;
};

// How long any of our sends waits for a receiver that does not answer.
constexpr UINT SEND_TIMEOUT_MS = 10000;

// Sends `envelope` from `sender` to `target` (SendMessageTimeoutA, so a hung target cannot
// hold us). The receiver's reply arrives in `sender`'s WM_COPYDATA while we wait. False when
// the target does not exist or did not answer in time.
bool sendEnvelope(HWND target, HWND sender, const Envelope& envelope);

// A request's handling: it may change the envelope's block (its answer) and returns the
// result that goes back in the reply.
using EnvelopeHandler = std::function<int(HWND sender, Envelope& request)>;

// The whole WM_COPYDATA of one of our windows: a reply is stored in `replies`; a request is
// handled by `handle` and answered with a reply envelope. Returns 1, the value to return
// from WM_COPYDATA.
LRESULT receiveCopyData(HWND ourWindow, WPARAM wParam, LPARAM lParam, ReplyStore& replies,
                        const EnvelopeHandler& handle);

}  // namespace pellix::tools
