// The one send operation with its three transports, and the copy-data envelope.
//
// Envelope (WM_COPYDATA, wParam = the sender's window):
//   dwData  high 16 bits: message number; low 16 bits: low 16 bits of wParam
//   cbData  513 for a text, 16 for a number (the receiver tells them apart by cbData alone)
//   lpData  text:   the characters (at most 512), a NUL, zero bytes up to 513
//           number: the 32-bit value as "%08lx", a NUL, 7 zero bytes
// Example: MSG_REVERTIVE (2187 = 0x88B) with tag 7 and "IR 005 012 'Studio'" has
// dwData 0x088B0007, cbData 513, lpData "IR 005 012 'Studio'" then 494 NULs.
//
// Every receiver answers a request envelope, before it returns, with a reply envelope
// to the sender: dwData (2984 << 16) | (result & 0xFFFF), carrying the request's block
// as its handling left it (a text request) or the number (a number request). A reply
// is stored by its receiver and never answered. The driver's reply to a text request
// carries all 513 bytes of the block, the bytes after the text's NUL too.
//
// The proof of a reply. Windows does not tell a window who sent it a message, so any
// program can send the driver a reply envelope that names the window of the send under
// way. A send whose answer the driver acts on (a write forwarded to the external driver)
// therefore puts 16 random bytes (REPLY_TOKEN_BYTES) into the tail of its block, after
// the text's NUL, where a receiver that reads the text never looks:
//   offset 0..n-1 the text (n <= 495), n NUL, n+1..495 zero, 496..511 the token, 512 NUL
// A receiver that sends the whole block back (our tools do) proves its reply with it: a
// reply that carries the token answers its send, and once a window has proved a reply,
// a reply without the token never answers a send to it again. A receiver that sends back
// only the text (as the control system's other programs may) is answered as before: by
// the reply from its window that carries the text back unchanged, else the innermost one.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"
#include "platform/platform.h"

namespace pellix {

// What the lParam of an envelope or a library send carries: a number, or the address of a
// text. The values are the interface library's text flag.
enum class Payload : int { Number = 0, Text = 1 };

// Whether a send's text envelope carries a token that proves its reply.
enum class ReplyProof { None, Token };

// Sends a text over a link from the main window, by the link's transport: the library
// (bit 4; the text's length + 1 goes with it), else a copy-data envelope (bit 2), else a
// direct send with the text's address. Returns the answer.
std::intptr_t sendLinkText(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                           const char* text, Transport transport,
                           ReplyProof proof = ReplyProof::None);

// Sends one envelope and returns the result of the reply that came back inside the send,
// 0 when none did (the target is gone or did not answer), or, when the envelope is itself
// a reply, the receiver's WM_COPYDATA result. For a text, lParam is its address and
// replyLength the room in that buffer for the reply's text (0: the buffer is not written).
// With ReplyProof::Token a text of at most 495 characters carries a new token.
std::intptr_t sendEnvelope(WindowHandle ourWindow, WindowHandle target, std::uint32_t message,
                           std::uintptr_t wParam, std::intptr_t lParam, int replyLength,
                           Payload payload, ReplyProof proof = ReplyProof::None);

// Unpacks a received envelope: stores a reply, or has the request handled by the main
// window procedure and answers it with a reply envelope.
void receiveEnvelope(WindowHandle ourWindow, WindowHandle sender, const CopyData& envelope);

// Answers a request envelope with its refusal, without handling it: a reply envelope with
// 0 and the request's block. A reply envelope is stored as receiveEnvelope stores it.
void refuseEnvelope(WindowHandle ourWindow, WindowHandle sender, const CopyData& envelope);

}  // namespace pellix
