// Lock table: loading from and saving to DEV_NNN.LCK.
#include "store/lock_table.h"

#include <cstdio>

#include "driver/config.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "ui/trace.h"

namespace pellix {

namespace {
std::string lockFilePath() {
  return dataFilePath(formatText("DEV_%03d.LCK", state().deviceNumber));
}
}  // namespace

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

void saveLockTable() {
  const std::string path = lockFilePath();
  trace(path);
  std::FILE* file = platform::openStream(path, "wb");
  if (!file) {
    trace(formatText("Couldn't write index file - '%s'", path.c_str()));
    return;
  }
  for (std::int32_t entry : state().lockTable) std::fputc(entry & 0xFF, file);
  std::fclose(file);
}

}  // namespace pellix
