// Slot commands (IW, IP, IQ, IL) and the peers' direct slot access.
//
//   IW <device> <text> <slot>         write a slot ("IW 5 'Studio 1' 12")
//   IP <device> <first> <last> <tag>  poll a range: plain revertives, wParam tag
//   IQ <device> <first> <last> <tag>  query a range: query revertives, bit 15 on the last tag
//   IL <device> <first> <last> <val>  lock (val != 0) or unlock (0) a range
// Each returns 1 when carried out and 0 when refused; refusals are silent.
#pragma once

#include <cstdint>

namespace pellix {

int writeCommand(const char* text);
int pollCommand(const char* text);
int queryCommand(const char* text);
int lockCommand(const char* text);

// Whether a peer's write sends the slot's revertive (MSG_SLOT_WRITE) or not
// (MSG_SLOT_WRITE_SILENT).
enum class PeerWrite { WithRevertive, Silent };

// A peer names a slot in a word: bits 0-14 the slot, bit 15 a marker passed on as the
// revertive's tag. Slots outside 1..4096 are refused: both files stay as they are.
void peerWriteSlot(std::uint32_t slotWord, const char* text, PeerWrite write);
// Copies the slot's text and its NUL into a 257-byte buffer; a slot outside 1..4096
// leaves the buffer untouched, so no other slot's text is ever handed back.
void peerReadSlot(std::uintptr_t slot, char* buffer);
void peerReadSlotInRange(std::uintptr_t slot, char* buffer);

}  // namespace pellix
