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
// is stored by its receiver and never answered.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"
#include "platform/platform.h"

namespace pellix {

// What the lParam of an envelope or a library send carries: a number, or the address of a
// text. The values are the interface library's text flag.
enum class Payload : int { Number = 0, Text = 1 };

// Sends a text over a link from the main window, by the link's transport: the library
// (bit 4; the text's length + 1 goes with it), else a copy-data envelope (bit 2), else a
// direct send with the text's address. Returns the answer.
std::intptr_t sendLinkText(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                           const char* text, Transport transport);

// Sends one envelope and returns the result of the reply that came back inside the send,
// 0 when none did (the target is gone or did not answer), or, when the envelope is itself
// a reply, the receiver's WM_COPYDATA result. For a text, lParam is its address and
// replyLength the room in that buffer for the reply's text (0: the buffer is not written).
std::intptr_t sendEnvelope(WindowHandle ourWindow, WindowHandle target, std::uint32_t message,
                           std::uintptr_t wParam, std::intptr_t lParam, int replyLength,
                           Payload payload);

// Unpacks a received envelope: stores a reply, or has the request handled by the main
// window procedure and answers it with a reply envelope.
void receiveEnvelope(WindowHandle ourWindow, WindowHandle sender, const CopyData& envelope);

// Answers a request envelope with its refusal, without handling it: a reply envelope with
// 0 and the request's block. A reply envelope is stored as receiveEnvelope stores it.
void refuseEnvelope(WindowHandle ourWindow, WindowHandle sender, const CopyData& envelope);

}  // namespace pellix
