// A device's files as its driver keeps them, read by pellixctl itself: where they lie, read
// without disturbing the driver, and the data file checked to be the one the driver serves,
// so that dump and restore can read it directly instead of one round trip per slot.
//
// The files lie below CC_ROOT\CC_SYSTEM, which pellixctl takes from its own environment:
//   data\DEV_005.DAT   data\DEV_005.LCK   config\system\dev_005.ini
// so it finds them only where both are set as for the driver.
#pragma once

#include <optional>
#include <string>

#include "driver_link.h"
#include "slot_file.h"

namespace pellix::tools {

enum class DeviceFile { Data, Locks, Settings };

// The file's path; nothing when CC_ROOT or CC_SYSTEM is not set here.
std::optional<std::string> deviceFilePath(int device, DeviceFile kind);

// The device's data file, read directly, when it is surely the file that the running driver
// of `link` serves:
//  - it lies where the driver keeps it (deviceFilePath);
//  - the driver's own process holds this very file open (its handles are compared with the
//    file's identity: volume and file index);
//  - every slot that holds a text in the file, up to a number of them, and slots spread
//    over the whole range read the same through the driver.
// Nothing, with `why` saying what failed, when any of that does not hold; the caller then
// reads through the driver. Slots read through the driver cost one round trip each.
//
// The file is opened once: the check and every read are made on that one handle, so that no
// file another program puts at the name afterwards is read in its place.
class ServedDataFile {
 public:
  ServedDataFile() = default;
  explicit ServedDataFile(void* handle) : handle_(handle) {}
  ~ServedDataFile();
  ServedDataFile(ServedDataFile&& other) noexcept : handle_(other.handle_), file(std::move(other.file)) {
    other.handle_ = nullptr;
  }
  ServedDataFile& operator=(ServedDataFile&&) = delete;
  ServedDataFile(const ServedDataFile&) = delete;

  // Reads the file again from its handle (after writes through the driver).
  bool reread(const std::string& path, std::string& why);

 private:
  void* handle_ = nullptr;

 public:
  SlotFile file;
};
std::optional<ServedDataFile> loadServedDataFile(DriverLink& link, long dev, std::string& why);

}  // namespace pellix::tools
