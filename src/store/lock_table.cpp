// Lock table: loading from and saving to DEV_NNN.LCK.
#include "store/lock_table.h"

#include <array>
#include <cstdio>

#include "driver/config.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "ui/trace.h"

namespace pellix {

std::string lockFilePath() {
  return dataFilePath(formatText("DEV_%03d.LCK", state().deviceNumber));
}

void loadLockTable() {
  DriverState& s = state();
  const std::string path = lockFilePath();
  trace(path);
  std::FILE* file = platform::openStream(path, "rb");
  s.lockTableLoaded = true;
  if (file && s.locksEnabled) {
    for (auto& entry : s.lockTable) entry = std::fgetc(file);
    std::fclose(file);
    return;
  }
  if (file) std::fclose(file);
  s.lockTable.fill(0);
  saveLockTable();
}

// The file is replaced whole, never truncated and rewritten: a driver that is killed, or
// a disk that fills, while it saves leaves the old table on disk, not a short file whose
// missing bytes the next start would read as locked slots.
void saveLockTable() {
  const std::string path = lockFilePath();
  trace(path);
  std::array<unsigned char, SLOT_COUNT> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(state().lockTable[i] & 0xFF);
  if (!platform::replaceFileContents(path, bytes.data(), bytes.size()))
    trace(formatText("Couldn't write index file - '%s'", path.c_str()));
}

}  // namespace pellix
