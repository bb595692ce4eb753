// A device's lock file (DEV_NNN.LCK), read by pellixctl itself: the locked slots, and the
// check of a lock command's effect. The driver writes the file whole after every lock
// command it carries out: byte i holds the lock of slot i + 1, 0 unlocked, 1-255 locked.
//
// The file lies in the folder data below CC_ROOT\CC_SYSTEM; pellixctl takes both from its
// own environment, so it finds the file only where they are set as for the driver.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellix::tools {

// "<CC_ROOT>\<CC_SYSTEM>\data\DEV_NNN.LCK"; nothing when either variable is not set here.
std::optional<std::string> lockFilePath(int device);

struct LockFile {
  std::string path;
  std::vector<unsigned char> bytes;  // as many as the file holds, at most 4096
};

// The device's lock file; nothing, with `error` saying why, when it cannot be read.
std::optional<LockFile> readLockFile(int device, std::string& error);

// One version of a file: the driver replaces its lock file whole after every lock command it
// carries out, so the stamp taken after such a command differs from the one taken before.
struct FileStamp {
  unsigned long volume = 0, indexHigh = 0, indexLow = 0;  // the file's identity
  unsigned long long written = 0, size = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`; nothing when it cannot be opened.
std::optional<FileStamp> stampOf(const std::string& path);

// Whether the driver holds `slot` locked after reading `file` at its start with locks on:
// a slot past the end of a short file reads as locked.
bool isLocked(const LockFile& file, long slot);

// The locked slots among FIRST-LAST as runs, one a line: "12" or "20-31".
std::string lockedRuns(const LockFile& file, long first, long last);

}  // namespace pellix::tools
