// Configuration and file locations (see config.h for the path rules).
#include "driver/config.h"

#include <optional>

#include "driver/driver_state.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "ui/title.h"
#include "ui/trace.h"

namespace pellix {

namespace {

std::string variableOrStandIn(const char* name) {
  return platform::environmentVariable(name).value_or(UNSET_VARIABLE_TEXT);
}

// loadConfiguration reads and writes at the INI path it built, exactly as built: a root
// without a colon (a network or relative path) is never made into a path twice.
std::string readAt(const std::string& path, const char* key, const char* fallback, int longest,
                   const char* section = "Device") {
  return platform::readProfileString(section, key, fallback, longest + 1, path);
}

void writeAt(const std::string& path, const char* key, const std::string& value,
             const char* section = "Device") {
  platform::writeProfileString(section, key, value, path);
}

// Reads a Device key; a value of "-1" (also what a missing key gives) counts as missing:
// `writtenBack` is written into the file and nothing is returned.
std::optional<std::string> readOrComplete(const std::string& path, const char* key,
                                          const char* writtenBack, int longest = 79) {
  std::string value = readAt(path, key, "-1", longest);
  if (value != "-1") return value;
  writeAt(path, key, writtenBack);
  return std::nullopt;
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

void loadConfiguration() {
  DriverState& s = state();
  const std::string path = configFilePath(formatText("DEV_%03d.INI", s.deviceNumber));

  if (readAt(path, "Name", "-1", 79).size() < 3)
    writeAt(path, "Name", formatText("Device %d", s.deviceNumber));

  s.secondaryPath = readOrComplete(path, "SecondaryDATFilePath", "NONE", 255).value_or("NONE");

  // The first-character tests look at one character and tell capitals from small letters.
  const auto driverMode = readOrComplete(path, "DefaultDriverMode", "INTERNAL");
  s.defaultDriverMode =
      driverMode && (*driverMode)[0] == 'E' ? DRIVER_MODE_EXTERNAL : DRIVER_MODE_INTERNAL;

  const auto startupMode = readOrComplete(path, "StartupMode", "TXRX");
  s.startupMode = startupMode && (*startupMode)[0] == 'R' ? MODE_RX_ONLY : MODE_TXRX;

  const auto goRxOnly = readOrComplete(path, "GoRXOnlyOnExternalFail", "1");
  s.goRxOnlyOnExternalFail = goRxOnly ? parseLeadingInt(goRxOnly->c_str()) : 1;

  showTitle("Starting");

  const auto locks = readOrComplete(path, "EnableLocks", "0");
  s.locksEnabled = locks && (*locks)[0] == '1';

  const std::string value = readAt(path, "Access", "ALL", 1256, "Security");
  if (value == "ALL") writeAt(path, "Access", "ALL", "Security");
  trace(toUpperAscii(value));
}

}  // namespace pellix
