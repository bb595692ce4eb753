// PELLIXWATCH.INI: its defaults, read and written (see config.h).
#include "config.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace pellix::tools {
namespace {

// Turns the settings file into a checked WatchConfig, and device lists into sets and back.
// loadConfig makes the file if it is absent, has checkSection refuse a missing section or an
// unknown key, then reads the keys and compares those that depend on each other. A missing number
// keeps what the WatchConfig passed in already holds, so a default-built one supplies the
// defaults. The first thing found wrong ends the load with a message in `error`, and the config
// may by then be partly filled.
constexpr char SECTION[] = "Watch";
constexpr int LAST_DEVICE = 999;

// The values here repeat the defaults of WatchConfig and the "1-16" in loadConfig by hand, so a
// change goes into both. Each key must also stand in KEYS, or checkSection refuses the file that
// loadConfig has just made.
constexpr char DEFAULT_FILE[] =
    "; PELLIXWATCH.INI: the settings of pellixwatch.exe, the fleet watch. Read at its start.\r\n"
    "[Watch]\r\n"
    "; The devices whose drivers the watch keeps running: numbers and ranges, e.g. 1-16,20\r\n"
    "Devices=1-16\r\n"
    "; A driver that ends with a code other than 0, or crashes, is started again after a wait:\r\n"
    "; the first wait, doubled after each further failed run up to the longest (milliseconds)\r\n"
    "BackoffFirstMs=1000\r\n"
    "BackoffMaxMs=60000\r\n"
    "; This many failed runs within GiveUpMinutes make the watch give up on the device\r\n"
    "; until 'pellixwatch start N'\r\n"
    "GiveUpFailures=5\r\n"
    "GiveUpMinutes=10\r\n"
    "; Each driver is asked its mode every ProbePeriodMs; one that does not answer for\r\n"
    "; HangMs (at least twice ProbePeriodMs) is logged as not responding, ended and started\r\n"
    "; again (0: never)\r\n"
    "ProbePeriodMs=1000\r\n"
    "HangMs=30000\r\n"
    "; 1: when a new Tolm window appears, every driver is closed and started again, so that\r\n"
    "; it registers with the new Tolm. 0: the drivers are left as they are\r\n"
    "RestartOnTolmChange=1\r\n"
    "; A driver's error box is logged and closed with OK after this long (0: left to a person)\r\n"
    "BoxCloseMs=30000\r\n"
    "; How many drivers start at the same time\r\n"
    "StartAtOnce=4\r\n"
    "; The folder of pellixwatch.log (empty: %CC_ROOT%\\%CC_SYSTEM%\\log) and the size at\r\n"
    "; which it is rolled over to pellixwatch.log.1 (bytes)\r\n"
    "LogFolder=\r\n"
    "LogMaxBytes=10000000\r\n";

std::string environment(const char* name) {
  char value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, MAX_PATH);
  // A length of 0 means unset or empty; one of MAX_PATH or more is the size the value would have
  // needed, so the buffer holds no usable text. Both become ".".
  return length == 0 || length >= MAX_PATH ? "." : value;
}

std::string readText(const std::string& path, const char* key) {
  char value[1024] = {};
  GetPrivateProfileStringA(SECTION, key, "", value, sizeof value, path.c_str());
  return value;
}

// The keys the watch reads; any other key of [Watch] is a misspelling that would silently
// leave a setting at its default.
constexpr const char* KEYS[] = {"Devices",        "BackoffFirstMs",      "BackoffMaxMs",
                                "GiveUpFailures", "GiveUpMinutes",       "ProbePeriodMs",
                                "HangMs",         "RestartOnTolmChange", "BoxCloseMs",
                                "StartAtOnce",    "LogFolder",           "LogMaxBytes"};

// A list of zero-ended names ending with an empty one, as the profile functions give them.
std::vector<std::string> namesOf(const std::vector<char>& block) {
  std::vector<std::string> names;
  // The first empty name ends the walk, so a block that starts with a zero gives no names. The
  // block must hold that closing zero, or the walk runs past its end.
  for (const char* at = block.data(); *at != '\0'; at += std::strlen(at) + 1) names.push_back(at);
  return names;
}

// The file has a [Watch] section and every key in it is one the watch reads; a key's value
// may be empty only where the key allows it.
bool checkSection(const std::string& path, std::string& error) {
  std::vector<char> block(65536, '\0');
  GetPrivateProfileSectionNamesA(block.data(), static_cast<DWORD>(block.size()), path.c_str());
  bool found = false;
  std::string sections;
  for (const std::string& name : namesOf(block)) {
    found = found || _stricmp(name.c_str(), SECTION) == 0;
    sections += (sections.empty() ? "[" : ", [") + name + "]";
  }
  if (!found) {
    error = "no [Watch] section" +
            (sections.empty() ? std::string(" (the file has no section)")
                              : " (the file has " + sections + ")") +
            ": the watch would run on defaults that nobody chose";
    return false;
  }
  // The block still holds the section names; cleared, it gives an empty list if the next call
  // writes nothing.
  std::fill(block.begin(), block.end(), '\0');
  GetPrivateProfileSectionA(SECTION, block.data(), static_cast<DWORD>(block.size()), path.c_str());
  for (const std::string& line : namesOf(block)) {
    // A line without '=' is taken whole as the key, since substr up to npos keeps everything.
    // Stray text is therefore reported as an unknown setting.
    const std::string key = line.substr(0, line.find('='));
    if (key.empty() || key[0] == ';' || key[0] == '#') continue;
    const bool known = std::any_of(std::begin(KEYS), std::end(KEYS), [&](const char* name) {
      return _stricmp(name, key.c_str()) == 0;
    });
    if (!known) {
      error = "[Watch] " + key + " is not a setting of the watch (a misspelling?)";
      return false;
    }
  }
  return true;
}

// Whether the key is in [Watch] at all, empty or not.
bool hasKey(const std::string& path, const char* key) {
  char value[8] = {};
  // readText gives "" both for a missing key and for an empty one; the "\x01" default comes back
  // only when the key is missing. Eight bytes are enough, as a cut-off value still differs from
  // it.
  GetPrivateProfileStringA(SECTION, key, "\x01", value, sizeof value, path.c_str());
  return std::strcmp(value, "\x01") != 0;
}

// A number key: its default when missing, false when it is not a number in [low, high].
bool readNumber(const std::string& path, const char* key, unsigned long long low,
                unsigned long long high, unsigned long long& value, std::string& error) {
  const std::string text = readText(path, key);
  if (text.empty()) return true;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  // `*end` catches trailing text such as "5x", and text with no digits at all. The minus is
  // refused by hand because strtoull would turn "-1" into a huge positive number instead of
  // failing. A number too large for the type comes back as the type's maximum, which is above the
  // limits used here.
  if (*end != '\0' || text[0] == '-' || number < low || number > high) {
    error = std::string(key) + "=" + text + " is not a number from " + std::to_string(low) +
            " to " + std::to_string(high);
    return false;
  }
  value = number;
  return true;
}

bool readUnsigned(const std::string& path, const char* key, unsigned low, unsigned high,
                  unsigned& value, std::string& error) {
  unsigned long long number = value;
  // `number` starts as the current value, so a missing key writes the same value back. The cast
  // below loses nothing, as `high` is itself an unsigned.
  if (!readNumber(path, key, low, high, number, error)) return false;
  value = static_cast<unsigned>(number);
  return true;
}

}  // namespace

// The set is cleared first and filled part by part, so after a false return it may hold the parts
// before the bad one: "1-3,x" leaves 1, 2 and 3. Overlapping ranges simply merge.
bool parseDeviceList(const std::string& text, std::set<int>& devices) {
  devices.clear();
  size_t at = 0;
  // With <= an empty part after a final comma is still looked at, and refused: for "1," the second
  // round starts at 2, the size of the text. An empty text fails the same way.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::string part = text.substr(at, comma - at);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    while (!part.empty() && part.back() == ' ') part.pop_back();
    int first = 0, last = 0, used = 0;
    // %n stores how many characters were used, and only a part used up completely counts. "20"
    // fails the range form and passes the single form with used=2; "1-" fails both, as the single
    // form uses 1 of its 2 characters.
    if (std::sscanf(part.c_str(), "%d-%d%n", &first, &last, &used) == 2 &&
        used == static_cast<int>(part.size())) {
    } else if (std::sscanf(part.c_str(), "%d%n", &first, &used) == 1 &&
               used == static_cast<int>(part.size())) {
      last = first;
    } else {
      return false;
    }
    if (first < 1 || last > LAST_DEVICE || first > last) return false;
    for (int device = first; device <= last; ++device) devices.insert(device);
    at = comma + 1;
  }
  return !devices.empty();
}

std::string formatDeviceList(const std::set<int>& devices) {
  std::string text;
  for (auto it = devices.begin(); it != devices.end();) {
    int first = *it, last = first;
    // The inner loop moves the outer iterator past a whole run of neighbours, which is why the
    // outer loop has no step of its own. For 1, 2, 3, 20 it stops at 20 with last=3, giving "1-3",
    // and the next round adds ",20".
    for (++it; it != devices.end() && *it == last + 1; ++it) last = *it;
    if (!text.empty()) text += ',';
    text += std::to_string(first);
    if (last != first) {
      text += '-';
      text += std::to_string(last);
    }
  }
  return text;
}

std::string watchIniPath() {
  return environment("CC_ROOT") + "\\" + environment("CC_SYSTEM") +
         "\\config\\system\\PELLIXWATCH.INI";
}

bool loadConfig(const std::string& path, WatchConfig& config, std::string& error) {
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Made only where it does not exist: an operator's file is never written over.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // The string's closing zero is not part of the file.
    const DWORD size = sizeof DEFAULT_FILE - 1;
    const bool made = file != INVALID_HANDLE_VALUE &&
                      WriteFile(file, DEFAULT_FILE, size, &written, nullptr) && written == size;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!made) {
      error = "cannot make the settings file '" + path + "' (does its folder exist?)";
      return false;
    }
  }
  if (!checkSection(path, error)) return false;
  const std::string devices = readText(path, "Devices");
  // A missing Devices key falls back to 1-16 below, but an empty one is an error, so that blanking
  // the list does not start sixteen drivers.
  if (devices.empty() && hasKey(path, "Devices")) {
    error = "[Watch] Devices= is empty: it names no device to keep running";
    return false;
  }
  if (!parseDeviceList(devices.empty() ? "1-16" : devices, config.devices)) {
    error = "Devices=" + devices + " is not a list of device numbers such as 1-16,20";
    return false;
  }
  unsigned long long restartOnTolm = config.restartOnTolmChange ? 1 : 0;
  // The chain stops at the first bad key, so `error` names that one and the settings after it are
  // not read.
  const bool read =
      readUnsigned(path, "BackoffFirstMs", 1, 3600000, config.backoffFirstMs, error) &&
      readUnsigned(path, "BackoffMaxMs", 1, 3600000, config.backoffMaxMs, error) &&
      readUnsigned(path, "GiveUpFailures", 1, 1000, config.giveUpFailures, error) &&
      readUnsigned(path, "GiveUpMinutes", 1, 10000, config.giveUpMinutes, error) &&
      readUnsigned(path, "ProbePeriodMs", 50, 3600000, config.probePeriodMs, error) &&
      readUnsigned(path, "HangMs", 0, 3600000, config.hangMs, error) &&
      readNumber(path, "RestartOnTolmChange", 0, 1, restartOnTolm, error) &&
      readUnsigned(path, "BoxCloseMs", 0, 86400000, config.boxCloseMs, error) &&
      readUnsigned(path, "StartAtOnce", 1, 64, config.startAtOnce, error) &&
      readNumber(path, "LogMaxBytes", 1000, 1ull << 40, config.logMaxBytes, error);
  if (!read) return false;
  // A driver is asked once a period: a shorter wait would end every driver between two
  // probes as not responding.
  if (config.hangMs != 0 && config.hangMs / 2 < config.probePeriodMs) {
    // With ProbePeriodMs=1000, HangMs=1999 is refused (999 < 1000) and 2000 is accepted.
    error = "HangMs=" + std::to_string(config.hangMs) +
            " is shorter than twice ProbePeriodMs=" + std::to_string(config.probePeriodMs) +
            " (0 never ends a driver)";
    return false;
  }
  config.restartOnTolmChange = restartOnTolm != 0;
  config.logFolder = readText(path, "LogFolder");
  if (config.logFolder.empty())
    config.logFolder = environment("CC_ROOT") + "\\" + environment("CC_SYSTEM") + "\\log";
  // The range checks above see one key at a time, so the pair is compared here. Equal values are
  // allowed and give a wait that does not grow.
  if (config.backoffMaxMs < config.backoffFirstMs) {
    error = "[Watch] BackoffMaxMs=" + std::to_string(config.backoffMaxMs) +
            " is shorter than BackoffFirstMs=" + std::to_string(config.backoffFirstMs);
    return false;
  }
  return true;
}

}  // namespace pellix::tools
