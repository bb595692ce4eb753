// pellixctl backup and restore-backup: every device's slots, settings and locks kept in one
// folder, one set of files per device and time:
//   DEV_005_20261217-163005.dump   the dump (as "dump" prints it)
//   DEV_005_20261217-163005.ini    a copy of config\system\dev_005.ini
//   DEV_005_20261217-163005.lck    a copy of data\DEV_005.LCK
// The slots go back through the driver (restore-backup), so that Tolm and the peers hear
// them; the settings and locks are the driver's to read at its start, so restore-backup
// tells how to put them back rather than writing under a running driver.
//
// A backup does every device it was given whatever becomes of its stdout, which only
// reports (a scheduled task has none): its exit code and stderr name every device that was
// not backed up. The partial files of an earlier backup that died are removed first
// (backup_run.h).
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "backup_run.h"
#include "commands.h"
#include "device_files.h"
#include "driver_census.h"
#include "driver_command.h"
#include "dump_format.h"
#include "dump_reader.h"
#include "shared_read.h"
#include "slots.h"

namespace pellix::tools {
namespace {

std::string deviceStem(long dev) {
  char stem[16];
  std::snprintf(stem, sizeof stem, "DEV_%03ld_", dev);
  return stem;
}

std::string timeStamp() {
  const std::time_t now = std::time(nullptr);
  char text[32] = {};
  if (const std::tm* local = std::localtime(&now))
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", local);
  return text;
}

// "1-16,20" or "5": the devices; nothing after printing the usage error.
std::optional<std::set<long>> deviceList(const Arguments& words) {
  std::set<long> devices;
  for (size_t w = 1; w < words.size(); ++w) {
    std::string list = words[w] + ",";
    for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
         start = comma + 1) {
      const std::string part = list.substr(start, comma - start);
      const size_t dash = part.find('-');
      const auto from = parseNumber(part.substr(0, dash), 0, INT_MAX);
      const auto to =
          dash == std::string::npos ? from : parseNumber(part.substr(dash + 1), 0, INT_MAX);
      if (!from || !to || *to < *from || *to - *from > 9999) {
        usageError("backup",
                   "DEVICES must be numbers and ranges such as 1-16,20, not '" + words[w] + "'");
        return std::nullopt;
      }
      for (long dev = *from; dev <= *to; ++dev) devices.insert(dev);
    }
  }
  return devices;
}

// The copy of one of the device's files into `target`, written as `file`; false with `error` set.
bool copyDeviceFile(long dev, DeviceFile kind, NewFile& file, const std::string& target,
                    std::string& error) {
  const auto path = deviceFilePath(static_cast<int>(dev), kind);
  if (!path) {
    error = "CC_ROOT and CC_SYSTEM are not both set here, so its files cannot be found";
    return false;
  }
  std::uint64_t size = 0;
  const auto bytes = readShared(*path, 16 * 1024 * 1024, size, error);
  return bytes && file.write(target, *bytes, error);
}

// The three kinds of a set, the dump last: restore-backup looks for the dump, so a set's
// dump appears only once its INI and lock copies are in place.
constexpr const char* SET_KINDS[] = {".ini", ".lck", ".dump"};

// One device's three files into `folder`; false after printing why. They are written under
// partial names first and take their names only when all three are whole: a set that cannot
// be made whole (a file held by another program, a full volume) leaves no file behind, and
// an earlier set of the same second stays as it was.
bool backUp(long dev, const std::string& folder, const std::string& stamp, const BackupRun& run) {
  const std::string base = deviceStem(dev) + stamp;
  const auto final = [&](const char* kind) { return folder + "\\" + base + kind; };
  const auto partial = [&](const char* kind) { return folder + "\\" + run.prefix() + base + kind; };
  std::string error;
  DriverLink link(static_cast<int>(dev));
  if (!serving(link, dev)) return false;
  const auto dump = dumpOf(link, dev, SLOT_FIRST, SLOT_LAST);
  if (!dump) return false;
  // In SET_KINDS' order; each is named through its own handle, and one left unnamed is
  // deleted by its handle when it goes.
  NewFile files[3];
  bool whole = files[2].write(partial(".dump"), *dump, error) &&
               copyDeviceFile(dev, DeviceFile::Settings, files[0], partial(".ini"), error) &&
               copyDeviceFile(dev, DeviceFile::Locks, files[1], partial(".lck"), error);
  for (int i = 0; i < 3 && whole; ++i) whole = files[i].nameAs(final(SET_KINDS[i]), error);
  if (!whole) {
    failure("device " + std::to_string(dev) + ": " + error);
    return false;
  }
  writeOut("device " + std::to_string(dev) + ": " + final("") + ".dump .ini .lck\n");
  return true;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Notes on stderr of what clearing the folder found; none of it fails the backup.
void reportCleared(const PartialsCleared& cleared) {
  const auto note = [](const std::string& text) {
    std::fprintf(stderr, "pellixctl: note: %s\n", text.c_str());
  };
  if (!cleared.removed.empty())
    note("removed " + std::to_string(cleared.removed.size()) +
         " partial file(s) of a backup that did not finish: " + joined(cleared.removed));
  if (!cleared.notRemoved.empty())
    note("could not remove the partial file(s) of a backup that did not finish: " +
         joined(cleared.notRemoved));
  if (!cleared.unknown.empty())
    note("left partial file(s) that no backup of this version wrote, so that whether their "
         "backup still runs cannot be told; remove them once no backup runs: " +
         joined(cleared.unknown));
}

// The header's time of the dump at `path` (UTC); empty when it has none.
std::string headerTimeOf(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  char start[512];
  const size_t got = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  return dumpTimeOf(std::string_view(start, got));
}

// The newest dump of `dev` in `folder`. The names carry the local time, which runs back an
// hour when summer time ends and differs between machines, so the header's UTC time decides;
// the name only among equal times and for dumps without a header.
std::optional<std::string> newestDump(const std::string& folder, long dev) {
  WIN32_FIND_DATAA found{};
  const HANDLE search =
      FindFirstFileA((folder + "\\" + deviceStem(dev) + "*.dump").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::pair<std::string, std::string> newest;  // time, name
  do {
    const std::string name = found.cFileName;
    newest = std::max(newest, {headerTimeOf(folder + "\\" + name), name});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return folder + "\\" + newest.second;
}

}  // namespace

int runBackup(const Invocation& in) {
  const std::string folder = in.words[0];
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return failure("'" + folder + "' is not a folder");
  std::set<long> devices;
  if (in.has("--all")) {
    if (in.words.size() > 1) return usageError("backup", "give DEVICES or --all, not both");
    for (const DriverSeen& seen : findAllDrivers())
      if (seen.alive && seen.device >= 0) devices.insert(seen.device);
    if (devices.empty()) return failure("no Pellix driver runs on this desktop");
  } else {
    auto listed = deviceList(in.words);
    if (!listed) return EXIT_USAGE;
    if (listed->empty()) return usageError("backup", "give DEVICES or --all");
    devices = *listed;
  }
  const BackupRun run(folder);
  if (!run.held()) {
    std::string all;
    for (long dev : devices) all += (all.empty() ? "" : ", ") + std::to_string(dev);
    return failure(run.error() + "; could not back up device(s) " + all);
  }
  reportCleared(clearDeadPartials(folder, run.prefix()));
  const std::string stamp = timeStamp();
  std::string failed;
  for (long dev : devices)
    if (!backUp(dev, folder, stamp, run))
      failed += (failed.empty() ? "" : ", ") + std::to_string(dev);
  if (!failed.empty()) return failure("could not back up device(s) " + failed);
  return EXIT_OK;
}

int runRestoreBackup(const Invocation& in) {
  const std::string folder = in.words[0];
  auto dev = number("restore-backup", in.words, 1, "DEV", 0, INT_MAX);
  if (!dev) return EXIT_USAGE;
  const auto dump = newestDump(folder, *dev);
  if (!dump) return failure("'" + folder + "' holds no backup of device " + std::to_string(*dev));
  if (int code = restoreFrom(*dev, *dump, in.has("--all"), false, false); code != EXIT_OK) return code;
  const std::string stem = dump->substr(0, dump->size() - 5);
  const auto ini = deviceFilePath(static_cast<int>(*dev), DeviceFile::Settings);
  const auto lck = deviceFilePath(static_cast<int>(*dev), DeviceFile::Locks);
  const std::string d = std::to_string(*dev);
  writeOut("restored from " + *dump +
           "\nThe settings and locks are read by the driver at its start only. To put them back:\n"
           "  pellixctl close " +
           d +
           "\n"
           "  copy \"" +
           stem + ".ini\" \"" +
           ini.value_or("%CC_ROOT%\\%CC_SYSTEM%\\config\\system\\dev_NNN.ini") +
           "\"\n"
           "  copy \"" +
           stem + ".lck\" \"" + lck.value_or("%CC_ROOT%\\%CC_SYSTEM%\\data\\DEV_NNN.LCK") +
           "\"\n"
           "  pellix.exe " +
           d + "\n");
  return EXIT_OK;
}

}  // namespace pellix::tools
