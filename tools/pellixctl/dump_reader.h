// A device's slots for dump, restore and backup: read from the device's data file directly
// when it is surely the one the driver serves (device_files.h), else through the driver,
// one round trip per slot. Both roads give what the driver serves.
#pragma once

#include <optional>
#include <string>

#include "device_files.h"
#include "driver_link.h"
#include "slot_file.h"

namespace pellix::tools {

class SlotReader {
 public:
  // Looks for the data file once; `link` must be serving.
  SlotReader(DriverLink& link, long dev);
  bool direct() const { return served_.has_value(); }
  const char* source() const { return direct() ? "file" : "driver"; }
  // The slot's text into `text`; false after printing why (only through the driver).
  bool read(long slot, std::string& text);
  // Reads the data file again (after writes through the driver), when reading directly.
  bool refresh(std::string& why);

 private:
  DriverLink& link_;
  long dev_;
  std::string path_;
  std::optional<ServedDataFile> served_;  // the data file, open, when read directly
};

// The whole dump of slots first-last: header, slot lines, end line. Nothing after printing
// why a slot could not be read.
std::optional<std::string> dumpOf(DriverLink& link, long dev, long first, long last);

}  // namespace pellix::tools
