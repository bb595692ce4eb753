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
//
// The proof of a reply. Windows does not tell a window who sent it a message, so any program
// can send our windows reply envelopes. A text request of ours therefore carries a token of
// 16 random bytes (reply_token.h) in the tail of its block, after its text's NUL:
//   offset   0..n-1   the text, n <= 495 characters (PROVEN_TEXT_MAX)
//            n        NUL
//            n+1..495 zero bytes
//          496..511   the token (REPLY_TOKEN_OFFSET)
//          512        NUL
// A receiver reads the text up to its NUL and never sees the tail; the driver and our tools
// send all 513 bytes of the block back in the reply, so the token comes back with it, and a
// reply counts for the request only when it does (sendRequest). A text of more than 495
// characters leaves no room: it goes without a token, and its reply proves nothing.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "messaging/messages.h"
#include "reply_token.h"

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

constexpr std::size_t REPLY_TOKEN_OFFSET = ENVELOPE_TEXT_BYTES - 1 - REPLY_TOKEN_BYTES;  // 496
constexpr std::size_t PROVEN_TEXT_MAX = REPLY_TOKEN_OFFSET - 1;                          // 495

// Whether `envelope` is a text envelope whose tail carries `token`.
bool carriesToken(const Envelope& envelope, const ReplyToken& token);

// The reply to the request of ours under way, at one of our windows.
struct ReplyStore {
  bool received = false;
  bool proven = false;  // it carried the request's token back
  int result = 0;       // low 16 bits of the reply's dwData
  std::string text;
  // While a request waits: its token (none when its text left no room). A reply that does not
  // carry it back is dropped and counted; with no request waiting, every reply is dropped.
  bool waiting = false;
  std::optional<ReplyToken> token;
  unsigned dropped = 0;
};

// What came back for one request.
struct Reply {
  int result = 0;
  std::string text;  // the reply's block up to its first NUL
  bool proven = false;
};

// How long any of our sends waits for a receiver that does not answer.
constexpr UINT SEND_TIMEOUT_MS = 10000;

// Sends `envelope` from `sender` to `target` (SendMessageTimeoutA, so a hung target cannot
// hold us). The receiver's reply arrives in `sender`'s WM_COPYDATA while we wait. False when
// the target does not exist or did not answer in time.
bool sendEnvelope(HWND target, HWND sender, const Envelope& envelope);

// Sends the text request `request` from `sender`, with a new token when its text leaves room,
// and takes its reply, which arrives in `sender`'s WM_COPYDATA (receiveCopyData with the same
// `replies`) while we wait. Nothing when the target did not take the envelope, no reply that
// carries the token came, or no token could be made. A text of more than PROVEN_TEXT_MAX
// characters goes without a token, and any reply then counts, with `proven` false.
std::optional<Reply> sendRequest(HWND target, HWND sender, Envelope request, ReplyStore& replies);

// A request's handling: it may change the envelope's block (its answer) and returns the
// result that goes back in the reply.
using EnvelopeHandler = std::function<int(HWND sender, Envelope& request)>;

// The whole WM_COPYDATA of one of our windows: a reply that answers the request under way is
// stored in `replies` (any other is dropped); a request is
// handled by `handle` and answered with a reply envelope. Returns 1, the value to return
// from WM_COPYDATA.
LRESULT receiveCopyData(HWND ourWindow, WPARAM wParam, LPARAM lParam, ReplyStore& replies,
                        const EnvelopeHandler& handle);

}  // namespace pellix::tools
