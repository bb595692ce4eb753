// A device's slots read for dump, restore and backup (see dump_reader.h).
#include "dump_reader.h"

#include "device_files.h"
#include "driver_command.h"
#include "dump_format.h"

namespace pellix::tools {

SlotReader::SlotReader(DriverLink& link, long dev) : link_(link), dev_(dev) {
  std::string why;
  file_ = loadServedDataFile(link, dev, why);
  if (file_) path_ = *deviceFilePath(static_cast<int>(dev), DeviceFile::Data);
}

bool SlotReader::read(long slot, std::string& text) {
  if (!file_) return readSlot(link_, dev_, slot, text);
  text = slotTextOf(*file_, slot);
  return true;
}

bool SlotReader::refresh(std::string& why) {
  if (!file_) return true;
  file_ = loadSlotFile(path_, why);
  return file_.has_value();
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
  return out + dumpEndLine(last - first + 1);
}

}  // namespace pellix::tools
