// The small volume of the full-volume tests, and the filler that fills it.
#include "small_volume.h"

#include <cstdlib>
#include <vector>

#include "cc_root.h"

namespace pellix::systest {

// Locates the mounted test volume and uses up its free space. findSmallVolume turns the Linux path
// from the environment into a Windows path and accepts it only if a marker file is there.
// VolumeFiller then grows one file, asking freeBytes before each write, until the wanted remainder
// is reached.
SmallVolume findSmallVolume() {
  const char* unixPath = std::getenv("PELLIX_SMALL_VOLUME");
  if (!unixPath || !*unixPath)
    return {"",
            "no small volume: PELLIX_SMALL_VOLUME is unset (the ctest fixture "
            "system.small_volume.mount sets it; run the suite through ctest)"};
  // Wine's Z: is the Linux root.
  std::string path = std::string("Z:") + unixPath;
  // "/mnt/small/" becomes "Z:\mnt\small"; the length check keeps the backslash of a bare "Z:\".
  for (char& c : path)
    if (c == '/') c = '\\';
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  if (GetFileAttributesA(joinPath(path, ".small-volume").c_str()) == INVALID_FILE_ATTRIBUTES)
    return {"", "no small volume at " + std::string(unixPath) +
                    ": mounting a tmpfs there was refused (it needs root); see "
                    "scripts/small-volume"};
  return {path, ""};
}

ULONGLONG freeBytes(const std::string& folder) {
  ULARGE_INTEGER available{};
  std::string root = folder;
  if (root.empty() || root.back() != '\\') root += '\\';
  if (!GetDiskFreeSpaceExA(root.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

VolumeFiller::VolumeFiller(const std::string& folder, ULONGLONG left)
    : path_(joinPath(folder, "filler.bin")) {
  HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Large chunks while far from the mark, then single pages: the volume counts in pages.
  const std::vector<char> chunk(64 * 1024, 'F');
  // With 70000 bytes to take, the writes are 65536, 4096 and 368 bytes. Measuring again each time
  // also accounts for what others write or free meanwhile.
  for (;;) {
    const ULONGLONG free = freeBytes(folder);
    if (free <= left) break;
    const ULONGLONG gap = free - left;
    const DWORD size = gap >= chunk.size() ? static_cast<DWORD>(chunk.size())
                       : gap >= 4096       ? 4096
                                           : static_cast<DWORD>(gap);
    DWORD written = 0;
    // A failed or empty write ends the loop, as on a full volume; whether the mark was reached is
    // measured afterwards.
    if (!WriteFile(file, chunk.data(), size, &written, nullptr) || written == 0) break;
  }
  CloseHandle(file);
  filled_ = freeBytes(folder) <= left;
}

VolumeFiller::~VolumeFiller() { release(); }

void VolumeFiller::release() {
  if (!path_.empty()) DeleteFileA(path_.c_str());
  // The cleared path makes a second release, such as the destructor's, do nothing.
  path_.clear();
}

}  // namespace pellix::systest
