// The driver's own files and the files out of the log command's reach (see own_files.h).
#include "store/own_files.h"

#include <cctype>
#include <vector>

#include "driver/config.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "store/lock_table.h"
#include "store/slot_files.h"

namespace pellix {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The folder part of `path`, without its closing separator ("" when it has none).
std::string folderOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !isSeparator(path[end - 1])) --end;
  while (end > 1 && isSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

bool equalsIgnoringCase(const std::string& text, std::size_t at, const char* word) {
  for (std::size_t i = 0; word[i]; ++i, ++at)
    if (at >= text.size() ||
        std::toupper(static_cast<unsigned char>(text[at])) != static_cast<unsigned char>(word[i]))
      return false;
  return true;
}

// DEV_ then at least three digits, then .DAT, .LCK or .INI, in any case; a stream name
// after a colon still names the file.
bool isDeviceFileName(std::string name) {
  name = name.substr(0, name.find(':'));
  if (!equalsIgnoringCase(name, 0, "DEV_")) return false;
  std::size_t at = 4;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
  if (at < 7 || name.size() != at + 4) return false;
  return equalsIgnoringCase(name, at, ".DAT") || equalsIgnoringCase(name, at, ".LCK") ||
         equalsIgnoringCase(name, at, ".INI");
}

std::vector<std::string> protectedFolders() {
  std::vector<std::string> folders = {folderOf(dataFilePath("x")), folderOf(configFilePath("x"))};
  const std::string mirror = secondaryFilePath();
  if (!mirror.empty()) folders.push_back(folderOf(mirror));
  return folders;
}

// Whether the resolved path lies in one of `folders` or below it: each folder on its way
// up is compared by identity, so no spelling of a folder passes.
bool liesInside(const std::string& resolved, const std::vector<std::string>& folders) {
  for (std::string folder = folderOf(resolved); !folder.empty();) {
    for (const std::string& guarded : folders)
      if (platform::sameFile(folder, guarded)) return true;
    const std::string parent = folderOf(folder);
    if (parent == folder) break;
    folder = parent;
  }
  return false;
}

std::vector<std::string> ownFiles() {
  return {
      primaryFilePath(),
      secondaryFilePath(),
      lockFilePath(),
      configFilePath(formatText("DEV_%03d.INI", state().deviceNumber)),
  };
}

// Whether the full, resolved path names a device's file or lies in a guarded folder.
bool isGuardedPlace(const std::string& resolved) {
  const std::string name = resolved.substr(folderOf(resolved).size());
  const std::size_t start = name.find_first_not_of("\\/");
  if (isDeviceFileName(start == std::string::npos ? "" : name.substr(start))) return true;
  return liesInside(resolved, protectedFolders());
}

}  // namespace

bool isOwnFile(const std::string& path) {
  for (const std::string& file : ownFiles())
    if (!file.empty() && platform::sameFile(path, file)) return true;
  return false;
}

bool isProtectedOpenFile(const platform::OpenFileFacts& facts) {
  if (facts.identity.empty() || facts.finalPath.empty() || facts.link || facts.folder ||
      facts.links != 1)
    return true;
  for (const std::string& own : ownFiles())
    if (!own.empty() && platform::fileIdentity(own) == facts.identity) return true;
  return isGuardedPlace(facts.finalPath);
}

bool isProtectedFile(const std::string& path) {
  if (isOwnFile(path)) return true;
  // A second name that another program gave a file (a hard link) says nothing of where the
  // file lies: it may be any device's data file. A log never needs one.
  if (platform::hasOtherNames(path)) return true;
  return isGuardedPlace(platform::resolvedPath(path));
}

}  // namespace pellix
