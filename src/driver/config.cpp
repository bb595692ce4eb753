// Configuration and file locations (see config.h for the path rules).
#include "driver/config.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver_state.h"
#include "driver/lifecycle.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "ui/title.h"
#include "ui/trace.h"

namespace pellix {

namespace {

std::string variableOrStandIn(const char* name) {
  return platform::environmentVariable(name).value_or(UNSET_VARIABLE_TEXT);
}

// The INI's keys read as one pass, with the keys to write back (the missing ones) kept for
// afterwards, in their order. loadConfiguration reads and writes at the INI path it built,
// exactly as built: a root without a colon (a network or relative path) is never made into a
// path twice.
class IniPass {
 public:
  explicit IniPass(std::string path) : path_(std::move(path)) {}

  std::string read(const char* key, const char* fallback, int longest,
                   const char* section = "Device") const {
    return platform::readProfileString(section, key, fallback, longest + 1, path_);
  }
  void complete(const char* key, std::string value, const char* section = "Device") {
    pending_.push_back({section, key, std::move(value)});
  }
  // Reads a Device key; a value of "-1" (also what a missing key gives) counts as missing:
  // `writtenBack` is to be written into the file and nothing is returned.
  std::optional<std::string> readOrComplete(const char* key, const char* writtenBack,
                                            int longest = 79) {
    std::string value = read(key, "-1", longest);
    if (value != "-1") return value;
    complete(key, writtenBack);
    return std::nullopt;
  }
  // The missing keys go into the file in one whole replacement, or not at all: a write that
  // fails (a full disk) leaves the INI as it was, and is traced. The values read stay in force.
  void writeBack() const {
    if (pending_.empty()) return;
    if (platform::writeProfileKeys(path_, pending_)) return;
    trace(formatText("Couldn't write configuration file '%s' - %s", path_.c_str(),
                     platform::lastFileError().reason.c_str()));
  }

 private:
  std::string path_;
  std::vector<platform::ProfileKey> pending_;
};

// Opens the INI for reading, sharing everything but an exclusive hold, and keeps it open while
// the keys are read: a program holding it exclusively (a backup tool, a scanner) would make
// every read give its default, and writing those defaults back would replace the operator's
// values (EnableLocks lost clears the lock file). FILE_ERROR when there is no INI yet;
// nothing, after the failed start's box, when it exists and cannot be read.
std::optional<FileHandle> holdForReading(const std::string& path) {
  const FileHandle file = platform::openFileRead(path);
  if (file != FILE_ERROR || platform::lastFileError().missing) return file;
  trace(formatText("Couldn't read configuration file '%s' - %s", path.c_str(),
                   platform::lastFileError().reason.c_str()));
  failStartWithBox(formatText("Unable to read configuration file '%s'", path.c_str()),
                   EXIT_DATA_FILE_UNUSABLE);
  return std::nullopt;
}

// Reads the Device and Security keys into the state.
void readConfiguration(IniPass& ini) {
  DriverState& s = state();

  if (ini.read("Name", "-1", 79).size() < 3)
    ini.complete("Name", formatText("Device %d", s.deviceNumber));

  s.secondaryPath = ini.readOrComplete("SecondaryDATFilePath", "NONE", 255).value_or("NONE");

  // The first-character tests look at one character and tell capitals from small letters.
  const auto driverMode = ini.readOrComplete("DefaultDriverMode", "INTERNAL");
  s.defaultDriverMode =
      driverMode && (*driverMode)[0] == 'E' ? DRIVER_MODE_EXTERNAL : DRIVER_MODE_INTERNAL;

  const auto startupMode = ini.readOrComplete("StartupMode", "TXRX");
  s.startupMode = startupMode && (*startupMode)[0] == 'R' ? MODE_RX_ONLY : MODE_TXRX;

  const auto goRxOnly = ini.readOrComplete("GoRXOnlyOnExternalFail", "1");
  s.goRxOnlyOnExternalFail = goRxOnly ? parseLeadingInt(goRxOnly->c_str()) : 1;

  const auto locks = ini.readOrComplete("EnableLocks", "0");
  s.locksEnabled = locks && (*locks)[0] == '1';

  const std::string value = ini.read("Access", "ALL", 1256, "Security");
  if (value == "ALL") ini.complete("Access", "ALL", "Security");
  trace(toUpperAscii(value));
}

}  // namespace

std::string systemRoot() {
  return formatText("%s\\%s\\", variableOrStandIn("CC_ROOT").c_str(),
                    variableOrStandIn("CC_SYSTEM").c_str());
}

std::string configFilePath(const std::string& name) {
  DriverState& s = state();
  if (!s.configLayoutDecided) {
    s.configLayoutDecided = true;
    s.configLayoutUnderRoot = platform::environmentVariable("CC_ROOT").has_value();
  }
  if (s.configLayoutUnderRoot) return systemRoot() + "config\\system\\" + toLowerAscii(name);
  return systemRoot() + name;
}

std::string dataFilePath(const std::string& name) { return systemRoot() + "data\\" + name; }

// The keys are read while the INI is held open for reading; the missing ones are written
// back once it is released (the profile writer replaces the file, which needs it unheld).
void loadConfiguration() {
  DriverState& s = state();
  // The title comes first: the tools find a driver by it, also one whose start fails at the
  // INI and waits at its box for a person (pellixctl list and close reach it by its title).
  showTitle("Starting");
  const std::string path = configFilePath(formatText("DEV_%03d.INI", s.deviceNumber));
  const std::optional<FileHandle> hold = holdForReading(path);
  if (!hold) return;
  IniPass ini(path);
  readConfiguration(ini);
  if (*hold != FILE_ERROR) platform::closeFile(*hold);
  ini.writeBack();
}

}  // namespace pellix
