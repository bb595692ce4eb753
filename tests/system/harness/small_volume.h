// A small volume that fills: the tmpfs that scripts/small-volume mounts before the full-volume
// suite (its ctest fixture, as root), at the Linux folder named by PELLIX_SMALL_VOLUME, reached
// here through Wine's Z: drive. The tests put a driver's folders on it and fill it.
#pragma once

#include <windows.h>

#include <string>

namespace pellix::systest {

struct SmallVolume {
  std::string path;     // the volume's root as a Windows path, "" when there is none
  std::string missing;  // why there is none: for GTEST_SKIP
};

// The mounted volume, or why there is none (not run through ctest, mounting refused).
SmallVolume findSmallVolume();

// The free bytes of the volume that holds `folder` (0 when it cannot be told).
ULONGLONG freeBytes(const std::string& folder);

// A file in `folder` that takes the volume's free space down to `left` bytes (0: the volume is
// full), as another program filling the disk would. Removed when this object goes, or on
// release(), which gives the space back.
class VolumeFiller {
 public:
  VolumeFiller(const std::string& folder, ULONGLONG left = 0);
  ~VolumeFiller();
  VolumeFiller(const VolumeFiller&) = delete;
  VolumeFiller& operator=(const VolumeFiller&) = delete;

  // Whether the free space came down to `left` (or below: the volume's pages round it).
  bool filled() const { return filled_; }
  void release();

 private:
  std::string path_;
  bool filled_ = false;
};

}  // namespace pellix::systest
