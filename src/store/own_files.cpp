// The driver's own files (see own_files.h).
#include "store/own_files.h"

#include "driver/config.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "store/lock_table.h"
#include "store/slot_files.h"

namespace pellix {

bool isOwnFile(const std::string& path) {
  const std::string own[] = {
      primaryFilePath(),
      secondaryFilePath(),
      lockFilePath(),
      configFilePath(formatText("DEV_%03d.INI", state().deviceNumber)),
  };
  for (const std::string& file : own)
    if (!file.empty() && platform::sameFile(path, file)) return true;
  return false;
}

}  // namespace pellix
