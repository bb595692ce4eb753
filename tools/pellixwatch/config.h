// The watch's settings, PELLIXWATCH.INI in the system's config folder
// (%CC_ROOT%\%CC_SYSTEM%\config\system), section [Watch]. The file is made with every key,
// commented, on the first start; a key that is missing takes its default. Times are in
// milliseconds, so that tests can make them short.
#pragma once

#include <set>
#include <string>

namespace pellix::tools {

struct WatchConfig {
  std::set<int> devices;            // Devices=1-16,20
  unsigned backoffFirstMs = 1000;   // the first restart waits this long,
  unsigned backoffMaxMs = 60000;    // each later one twice as long, up to this
  unsigned giveUpFailures = 5;      // failed runs in
  unsigned giveUpMinutes = 10;      // this many minutes make the watch give up
  unsigned probePeriodMs = 1000;    // how often each driver is asked its mode
  unsigned hangMs = 30000;          // no answer for this long: ended and restarted; 0 never
  bool restartOnTolmChange = true;  // a new Tolm window: every driver closed and restarted
  unsigned boxCloseMs = 30000;      // error boxes closed after this long; 0 never
  unsigned startAtOnce = 4;         // drivers starting at the same time
  std::string logFolder;            // empty: %CC_ROOT%\%CC_SYSTEM%\log
  unsigned long long logMaxBytes = 10000000;
};

// The devices of a list such as "1-16,20" (1 to 999 each); false on anything else.
bool parseDeviceList(const std::string& text, std::set<int>& devices);
// "1-16,20": the list back in its short form.
std::string formatDeviceList(const std::set<int>& devices);

// %CC_ROOT%\%CC_SYSTEM%\config\system\PELLIXWATCH.INI (an unset variable stands as ".").
std::string watchIniPath();
// Reads the settings, first writing the commented defaults when the file does not exist.
// False with `error` set when the file cannot be made or a value is wrong.
bool loadConfig(const std::string& path, WatchConfig& config, std::string& error);

}  // namespace pellix::tools
