// A device's slots read for dump, restore and backup (see dump_reader.h).
#include "dump_reader.h"

#include "device_files.h"
#include "driver_command.h"
#include "dump_format.h"

namespace pellix::tools {

SlotReader::SlotReader(DriverLink& link, long dev) : link_(link), dev_(dev) {
  std::string why;
  if (auto served = loadServedDataFile(link, dev, why)) {
    served_.emplace(std::move(*served));
    path_ = *deviceFilePath(static_cast<int>(dev), DeviceFile::Data);
  }
}

bool SlotReader::read(long slot, std::string& text) {
  if (!served_) return readSlot(link_, dev_, slot, text);
  text = slotTextOf(served_->file, slot);
  return true;
}

// Read again through the handle that was checked, not by the name.
bool SlotReader::refresh(std::string& why) {
  if (!served_) return true;
  return served_->reread(path_, why);
}

std::optional<std::string> dumpOf(DriverLink& link, long dev, long first, long last) {
  SlotReader reader(link, dev);
  DumpHeader header;
  header.device = dev;
  header.first = first;
  header.last = last;
  header.source = reader.source();
  std::string out = dumpHeaderLine(header);
  for (long slot = first; slot <= last; ++slot) {
    std::string text;
    if (!reader.read(slot, text)) return std::nullopt;
    out += dumpLine(slot, text);
  }
  return out + dumpEndLine(last - first + 1, out);
}

}  // namespace pellix::tools
