// Reading a device's lock file (see lock_file.h).
#include "lock_file.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared_read.h"
#include "slots.h"

namespace pellix::tools {

std::optional<std::string> lockFilePath(int device) {
  const char* root = std::getenv("CC_ROOT");
  const char* system = std::getenv("CC_SYSTEM");
  if (root == nullptr || system == nullptr || *root == '\0' || *system == '\0') return std::nullopt;
  char name[32];
  std::snprintf(name, sizeof name, "DEV_%03d.LCK", device);
  return std::string(root) + "\\" + system + "\\data\\" + name;
}

std::optional<LockFile> readLockFile(int device, std::string& error) {
  auto path = lockFilePath(device);
  if (!path) {
    error = "CC_ROOT and CC_SYSTEM are not both set here, so the lock file cannot be found";
    return std::nullopt;
  }
  // Shared in every mode, delete too: the driver replaces its lock file by a rename, which
  // a reader that does not share delete would push onto its slower in-place fallback.
  std::uint64_t size = 0;
  std::string why;
  auto bytes = readShared(*path, static_cast<std::uint64_t>(SLOT_LAST), size, why);
  if (!bytes) {
    error = "cannot read the lock file: " + why;
    return std::nullopt;
  }
  return LockFile{*path, std::vector<unsigned char>(bytes->begin(), bytes->end())};
}

std::optional<FileStamp> stampOf(const std::string& path) {
  // Every sharing mode, so that the driver's replacement of the file is never held up by us.
  const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  const auto wide = [](DWORD high, DWORD low) {
    return (static_cast<unsigned long long>(high) << 32) | low;
  };
  return FileStamp{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
                   wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                   wide(info.nFileSizeHigh, info.nFileSizeLow)};
}

bool isLocked(const LockFile& file, long slot) {
  const size_t at = static_cast<size_t>(slot - 1);
  return at >= file.bytes.size() || file.bytes[at] != 0;
}

std::string lockedRuns(const LockFile& file, long first, long last) {
  std::string out;
  for (long slot = first; slot <= last; ++slot) {
    if (!isLocked(file, slot)) continue;
    long end = slot;
    while (end < last && isLocked(file, end + 1)) ++end;
    out += std::to_string(slot);
    if (end != slot) out.append(1, '-').append(std::to_string(end));
    out += '\n';
    slot = end;
  }
  return out;
}

}  // namespace pellix::tools
