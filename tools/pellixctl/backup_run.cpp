// A backup run's marker and the clearing of dead runs' partial files (see backup_run.h).
#include "backup_run.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "output.h"

namespace pellix::tools {
namespace {

constexpr char PARTIAL[] = "partial-";
constexpr char MARKER_END[] = ".run";

std::string runTag() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  char tag[48];
  std::snprintf(tag, sizeof tag, "%lu-%08lx%08lx", static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(now.dwHighDateTime),
                static_cast<unsigned long>(now.dwLowDateTime));
  return tag;
}

// The TAG of "partial-TAG-..." or "partial-TAG.run" (digits, '-', 16 hex digits); empty
// for any other name.
std::string tagOf(const std::string& name, bool& isMarker) {
  if (name.rfind(PARTIAL, 0) != 0) return "";
  size_t at = sizeof PARTIAL - 1, digits = at;
  while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
  if (digits == at || digits >= name.size() || name[digits] != '-') return "";
  size_t hex = digits + 1;
  while (hex < name.size() && hex - digits - 1 < 16 &&
         std::isxdigit(static_cast<unsigned char>(name[hex])))
    ++hex;
  if (hex - digits - 1 != 16) return "";
  const std::string rest = name.substr(hex);
  isMarker = rest == MARKER_END;
  if (!isMarker && rest.rfind('-', 0) != 0) return "";
  return name.substr(at, hex - at);
}

enum class RunState { Alive, Dead };

// A run is alive while its marker is held: opening it for deletion then meets the holder's
// sharing. A marker that is gone, or opens, belongs to a run that has ended; one left
// behind (the system did not get to delete it) goes with its partial files.
RunState stateOf(const std::string& marker) {
  const HANDLE file = CreateFileA(marker.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return RunState::Dead;
  }
  const DWORD cause = GetLastError();
  return cause == ERROR_FILE_NOT_FOUND || cause == ERROR_PATH_NOT_FOUND ? RunState::Dead
                                                                         : RunState::Alive;
}

}  // namespace

BackupRun::BackupRun(const std::string& folder) {
  const std::string tag = runTag();
  prefix_ = PARTIAL + tag + "-";
  const std::string marker = folder + "\\" + PARTIAL + tag + MARKER_END;
  // Shared for reading only: no other program can delete it, or open it to do so, while
  // the run holds it.
  marker_ = CreateFileA(marker.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (marker_ == INVALID_HANDLE_VALUE)
    error_ = "cannot create '" + marker + "': " + systemReason(GetLastError());
}

BackupRun::~BackupRun() {
  if (marker_ != INVALID_HANDLE_VALUE) CloseHandle(marker_);
}

PartialsCleared clearDeadPartials(const std::string& folder, const std::string& own) {
  PartialsCleared cleared;
  std::map<std::string, std::vector<std::string>> byTag;  // partial files of each run
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((folder + "\\" + PARTIAL + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return cleared;
  do {
    const std::string name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    bool isMarker = false;
    const std::string tag = tagOf(name, isMarker);
    if (tag.empty())
      cleared.unknown.push_back(name);
    else if (!isMarker && name.rfind(own, 0) != 0)
      byTag[tag].push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  for (const auto& [tag, names] : byTag) {
    const bool alive =
        stateOf(folder + "\\" + PARTIAL + tag + MARKER_END) == RunState::Alive;
    for (const std::string& name : names) {
      if (alive) {
        cleared.running.push_back(name);
        continue;
      }
      if (DeleteFileA((folder + "\\" + name).c_str())) {
        cleared.removed.push_back(name);
        continue;
      }
      // Gone meanwhile: its run named it as it ended.
      const DWORD cause = GetLastError();
      if (cause != ERROR_FILE_NOT_FOUND)
        cleared.notRemoved.push_back(name + " (" + systemReason(cause) + ")");
    }
  }
  return cleared;
}

}  // namespace pellix::tools
