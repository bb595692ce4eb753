// Lock table: one signed 32-bit lock value per slot (0 unlocked), mirrored in
// DEV_NNN.LCK beside the primary data file.
//
// DEV_NNN.LCK: exactly 4096 bytes, byte i holds the low 8 bits of slot i + 1's value.
// Example: slot 3 locked with 7 -> byte 2 is 0x07; locked with 256 -> byte 0x00, so it
// reads back unlocked after a restart; locked with -1 -> byte 0xFF.
#pragma once

#include <string>

namespace pellix {

// Fills the table at start-up. With locks enabled and a readable file, reads its 4096 bytes
// (past the end of a short file each slot gets -1, locked). With no file, or locks
// disabled, clears the table and saves it. A file that exists but cannot be read fails the
// start (its box, exit code 4), the file untouched.
void loadLockTable();
// Writes the 4096 values to the lock file, replacing it whole; on failure traces
// "Couldn't write index file - '<path>'" and reports the failed write
// (store/write_failures.h), keeps the table in memory and leaves the file as it was.
void saveLockTable();
// The lock file's path: DEV_NNN.LCK in the data folder.
std::string lockFilePath();

}  // namespace pellix
