// Slot commands and peer slot access.
#include "commands/slot_commands.h"

#include <cstring>

#include "commands/revertives.h"
#include "commands/tokenizer.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/messages.h"
#include "messaging/tolm_link.h"
#include "messaging/transport.h"
#include "store/lock_table.h"
#include "store/slot_files.h"
#include "ui/panel.h"
#include "ui/trace.h"

namespace pellix {

namespace {

void refreshIfPanelSlot(int slot) {
  if (slot == state().panelSlot) refreshPanel(slot);
}

// Forwards a write to the external driver; a refusal (0) makes the driver receive-only
// when the configuration asks for it. Its envelope carries a token, so that a reply that
// another program sends cannot turn the answer round (messaging/transport.h). A close handled while the write waits has closed the
// external driver and deregistered: its refusal then says nothing of the link, and Tolm
// must hear nothing more from this driver.
void forwardWrite(int slot, const char* text) {
  DriverState& s = state();
  std::intptr_t result =
      sendLinkText(s.externalDriver.window, MSG_PEER_WRITE, static_cast<std::uintptr_t>(slot), text,
                   s.externalDriver.transport, ReplyProof::Token);
  if (s.closing) return;
  if (result == 0 && s.goRxOnlyOnExternalFail != 0) setMode(MODE_RX_ONLY);
}

// Slots are written only while the data files are open and no shutdown has begun: once it
// has, nothing more is reported to Tolm or the peers, so a write stored then would leave
// them believing the slot's old text. Such a write is refused instead.
bool takesWrites() { return !state().closing && slotFilesOpen(); }

int rangeCommand(const char* text, RevertiveKind kind) {
  parseCommandFields(text, 4);
  if (commandField(1).value != state().deviceNumber) return 0;
  const int first = commandField(2).value;
  const int last = commandField(3).value;
  const int tag = commandField(4).value;
  if (!isSlot(first) || last < first || last > SLOT_COUNT || !slotFilesOpen()) return 0;
  sendRevertives(first, last, kind, tag);
  return 1;
}

}  // namespace

int writeCommand(const char* text) {
  parseCommandFields(text, 3);
  DriverState& s = state();
  if (commandField(1).value != s.deviceNumber) return 0;
  if (!takesWrites()) return 0;
  const int slot = commandField(3).value;
  if (!isSlot(slot)) return 0;
  // The fields are read now, before the first send: a command handled while this one
  // waits inside a send may parse over them.
  char slotText[COMMAND_FIELD_BYTES];
  std::memcpy(slotText, commandField(2).text.data(), sizeof slotText);
  if (s.externalDriver.window) {
    forwardWrite(slot, slotText);
    return 1;
  }
  if (s.lockTable[slot - 1] != 0) {
    trace(formatText("Slot %d is locked - write refused", slot));
    return 1;
  }
  writeSlot(slot, slotText);
  refreshIfPanelSlot(slot);
  sendRevertives(slot, slot, RevertiveKind::Plain, 0);
  return 1;
}

int pollCommand(const char* text) { return rangeCommand(text, RevertiveKind::Plain); }

int queryCommand(const char* text) { return rangeCommand(text, RevertiveKind::Query); }

int lockCommand(const char* text) {
  DriverState& s = state();
  if (!s.locksEnabled) {
    trace("Locks are disabled - lock command refused");
    return 0;
  }
  trace(text);
  // Only between the start-up's loading and the shutdown's closing: before, a save would
  // write the empty start table over the stored locks; after, the shutdown has saved.
  if (!s.lockTableLoaded || !slotFilesOpen()) {
    trace("The data files are closed - lock command refused");
    return 0;
  }
  parseCommandFields(text, 4);
  if (commandField(1).value != s.deviceNumber) return 0;
  const int first = commandField(2).value;
  const int last = commandField(3).value;
  const int value = commandField(4).value;
  if (first < 1 || last > SLOT_COUNT) return 0;
  for (int slot = first; slot <= last; ++slot) {
    s.lockTable[slot - 1] = value;
    refreshIfPanelSlot(slot);
  }
  saveLockTable();
  return 1;
}

void peerWriteSlot(std::uint32_t slotWord, const char* text, PeerWrite write) {
  char copy[SLOT_RECORD_BYTES] = {};
  std::memcpy(copy, text, ::strnlen(text, SLOT_RECORD_BYTES - 1));
  const int slot = static_cast<int>(slotWord & 0x7FFFu);
  const int marker = static_cast<int>(slotWord & 0x8000u);
  if (!isSlot(slot) || !takesWrites()) return;
  writeSlot(slot, copy);
  refreshIfPanelSlot(slot);
  if (write == PeerWrite::WithRevertive) sendRevertives(slot, slot, RevertiveKind::Plain, marker);
}

void peerReadSlot(std::uintptr_t slot, char* buffer) { peerReadSlotInRange(slot, buffer); }

// Without open data files (before the start-up opened them, after the shutdown closed
// them), or when the read failed, the buffer is left as it came: an empty text would claim
// the slot is empty.
void peerReadSlotInRange(std::uintptr_t slot, char* buffer) {
  if (!isSlot(static_cast<std::int64_t>(slot)) || !slotFilesOpen()) return;
  char text[SLOT_READ_BYTES];
  if (!readSlot(static_cast<int>(slot), text)) return;
  std::memcpy(buffer, text, std::strlen(text) + 1);
}

}  // namespace pellix
