// Slot data files DEV_NNN.DAT: the primary file in the data folder and an optional
// write-only mirror in the folder named by SecondaryDATFilePath ("NONE": none).
//
// Format: 4096 records of 256 bytes, one per slot in slot order, no header. Slot s
// begins at (s - 1) * 256. A record holds the text and a NUL; the driver always
// writes byte 255 as zero, so a stored text has at most 255 characters. A new file
// is 1,048,576 zero bytes. Example: slot 12 "Studio" is bytes 2816..2821, then NULs.
#pragma once

#include <optional>
#include <string>

#include "driver/driver_state.h"

namespace pellix {

// At start-up: opens the primary and the secondary file, creating only a file that does not
// exist. A primary file that cannot be opened, or made whole, fails the start (its box,
// exit code 4); a secondary one is told to Tolm, and the driver runs on without it.
void openSlotFiles();
// Writes slot's record from the NUL-terminated `text` (at most its first 255 characters).
// The cause when the record was not written whole.
std::optional<std::string> writeSlotRecord(FileHandle file, int slot, const char* text);
// Writes slot's record to the primary and the secondary file; a failed write is traced and
// reported (store/write_failures.h).
void writeSlot(int slot, const char* text);
// Reads slot's record from the primary file into buffer[0..255] and sets buffer[256] to 0.
// Bytes the file does not hold (a short file, no file, a slot outside 1..4096) read as 0.
// False when the read failed (traced): the buffer then says nothing of the slot.
bool readSlot(int slot, char (&buffer)[SLOT_READ_BYTES]);
void closeSlotFiles();
// Whether the primary file is open: from the start-up's opening to the shutdown's closing.
bool slotFilesOpen();

std::string slotFileName();
// The primary file's path, and the mirror's ("" when SecondaryDATFilePath is "NONE").
std::string primaryFilePath();
std::string secondaryFilePath();

}  // namespace pellix
