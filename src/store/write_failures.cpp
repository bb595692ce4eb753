// Failed writes: the trace line of each, the status text of each burst.
#include "store/write_failures.h"

#include "commands/log_commands.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/tolm_link.h"
#include "ui/trace.h"

namespace pellix {

namespace {
DriverState::WriteBurst& burstOf(StoredFile file) {
  return state().writeBursts[static_cast<std::size_t>(file)];
}

// Tolm's status line and the panel's File list carry the same text.
void tell(const std::string& text) {
  sendStatusText(text);
  showFileStatus(text);
}
}  // namespace

void noteWriteFailed(StoredFile file, const std::string& path, const std::string& what,
                     const std::string& reason) {
  trace(formatText("Couldn't write %s to '%s' - %s", what.c_str(), path.c_str(), reason.c_str()));
  DriverState::WriteBurst& burst = burstOf(file);
  ++burst.failures;
  if (burst.failing) return;
  burst.failing = true;
  tell(formatText("! Error - Pellix %d cannot write '%s' - %s", state().deviceNumber, path.c_str(),
                  reason.c_str()));
}

void noteWriteDone(StoredFile file, const std::string& path) {
  DriverState::WriteBurst& burst = burstOf(file);
  if (!burst.failing) return;
  tell(formatText("Pellix %d writing '%s' again - %d writes failed before", state().deviceNumber,
                  path.c_str(), burst.failures));
  burst = {};
}

}  // namespace pellix
