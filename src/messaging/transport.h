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

#include "platform/platform.h"

namespace pellix {

// The library transport (bit 4), else a copy-data envelope (bit 2), else a direct send.
// For a text, lParam is its address and textLength its length + 1; replyLength is the
// room for an answered text in that buffer (copy-data only; 0 = none).
std::intptr_t sendLinkMessage(WindowHandle ourWindow, WindowHandle target, std::uint32_t message,
                              std::uintptr_t wParam, std::intptr_t lParam, int textLength,
                              int replyLength, int textFlag, std::uint8_t transport);

// Sends one envelope and returns the result of the reply that came back inside the send,
// 0 when none did (the target is gone or did not answer), or, when the envelope is itself
// a reply, the receiver's WM_COPYDATA result.
std::intptr_t sendEnvelope(WindowHandle ourWindow, WindowHandle target, std::uint32_t message,
                           std::uintptr_t wParam, std::intptr_t lParam, int replyLength,
                           int textFlag);

// Unpacks a received envelope: stores a reply, or has the request handled by the main
// window procedure and answers it with a reply envelope.
void receiveEnvelope(WindowHandle ourWindow, WindowHandle sender, const CopyData& envelope);

// A text for the link: lParam and textLength of a NUL-terminated text.
std::intptr_t sendLinkText(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                           const char* text, std::uint8_t transport);

}  // namespace pellix
