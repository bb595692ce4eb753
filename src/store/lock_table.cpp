// Lock table: loading from and saving to DEV_NNN.LCK.
#include "store/lock_table.h"

#include <array>
#include <optional>

#include "driver/config.h"
#include "driver/driver_state.h"
#include "driver/lifecycle.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "store/write_failures.h"
#include "ui/trace.h"

namespace pellix {

std::string lockFilePath() {
  return dataFilePath(formatText("DEV_%03d.LCK", state().deviceNumber));
}

namespace {
// Reads the lock file into the table: each byte is a slot's value, and past the end of a
// short file each slot is -1 (locked). The cause when the file could not be read.
std::optional<std::string> readLockFile(FileHandle file) {
  std::array<unsigned char, SLOT_COUNT> bytes{};
  const int read = platform::readFile(file, bytes.data(), static_cast<int>(bytes.size()));
  if (read < 0) return platform::lastFileError().reason;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    state().lockTable[i] = i < static_cast<std::size_t>(read) ? bytes[i] : -1;
  return std::nullopt;
}

void closeLockFile(FileHandle file, const std::string& path) {
  if (!platform::closeFile(file))
    trace(formatText("Couldn't close lock file '%s' - %s", path.c_str(),
                     platform::lastFileError().reason.c_str()));
}

// A lock file that exists but cannot be read (another program holds it, a disk error) fails
// the start: clearing and saving the table then would wipe the stored locks.
void failUnreadable(const std::string& path, const std::string& cause) {
  trace(formatText("Couldn't read lock file '%s' - %s", path.c_str(), cause.c_str()));
  failStartWithBox(formatText("Unable to open lock file '%s'", path.c_str()),
                   EXIT_DATA_FILE_UNUSABLE);
}
}  // namespace

void loadLockTable() {
  DriverState& s = state();
  const std::string path = lockFilePath();
  trace(path);
  const FileHandle file = platform::openFileRead(path);
  if (file == FILE_ERROR && !platform::lastFileError().missing)
    return failUnreadable(path, platform::lastFileError().reason);
  if (file != FILE_ERROR && s.locksEnabled) {
    const auto failure = readLockFile(file);
    closeLockFile(file, path);
    if (failure) return failUnreadable(path, *failure);
    s.lockFileFound = true;
    s.lockTableLoaded = true;
    return;
  }
  if (file != FILE_ERROR) closeLockFile(file, path);
  s.lockFileFound = file != FILE_ERROR;
  s.lockTableLoaded = true;
  s.lockTable.fill(0);
  saveLockTable();
  s.lockFileMade = !s.lockFileFound && !s.writeBursts[static_cast<std::size_t>(StoredFile::Locks)].failing;
}

// The file is replaced whole, never truncated and rewritten: a driver that is killed, or
// a disk that fills, while it saves leaves the old table on disk, not a short file whose
// missing bytes the next start would read as locked slots. A failed save keeps the table in
// memory; the next lock command or the shutdown saves it again.
void saveLockTable() {
  const std::string path = lockFilePath();
  trace(path);
  std::array<unsigned char, SLOT_COUNT> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(state().lockTable[i] & 0xFF);
  if (platform::replaceFileContents(path, bytes.data(), bytes.size())) {
    noteWriteDone(StoredFile::Locks, path);
    return;
  }
  const std::string cause = platform::lastFileError().reason;
  trace(formatText("Couldn't write index file - '%s'", path.c_str()));
  noteWriteFailed(StoredFile::Locks, path, "the lock table", cause);
}

}  // namespace pellix
