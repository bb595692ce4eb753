// Reading a slot data file as the driver does (see slot_file.h).
#include "slot_file.h"

#include <algorithm>
#include <string_view>

#include "shared_read.h"
#include "slots.h"

namespace pellix::tools {
namespace {

std::size_t recordStart(long slot) {
  return static_cast<std::size_t>(slot - 1) * SLOT_RECORD_BYTES;
}

// The bytes of slot's record that the file holds: 256, fewer at a short file's end, or none.
std::string_view recordOf(const SlotFile& file, long slot) {
  const std::string_view head = file.head;
  const std::size_t start = std::min(head.size(), recordStart(slot));
  return head.substr(start, SLOT_RECORD_BYTES);
}

}  // namespace

std::optional<SlotFile> loadSlotFile(const std::string& path, std::string& error) {
  // Shared in every mode: the driver that keeps the file open may write it while we read.
  SlotFile file;
  auto head = readShared(path, SLOT_FILE_BYTES, file.size, error);
  if (!head) return std::nullopt;
  file.head = std::move(*head);
  return file;
}

std::string slotTextOf(const SlotFile& file, long slot) {
  const std::string_view record = recordOf(file, slot);
  return std::string(record.substr(0, record.find('\0')));
}

SlotFileStats statSlotFile(const SlotFile& file) {
  SlotFileStats stats;
  stats.size = file.size;
  stats.records = file.size / SLOT_RECORD_BYTES;
  stats.partialRecordBytes = file.size % SLOT_RECORD_BYTES;
  for (long slot = SLOT_FIRST; slot <= SLOT_LAST; ++slot) {
    const std::string_view record = recordOf(file, slot);
    if (!record.empty() && record[0] != '\0') ++stats.nonEmpty;
    if (record.size() == SLOT_RECORD_BYTES && record.find('\0') == std::string_view::npos)
      stats.unterminated.push_back(slot);
  }
  return stats;
}

std::string formatSlotFileStats(const SlotFileStats& stats) {
  std::string text;
  const auto line = [&text](const char* key, std::uint64_t value) {
    text.append(key).append(1, ' ').append(std::to_string(value)).append(1, '\n');
  };
  line("size", stats.size);
  line("expected-size", SLOT_FILE_BYTES);
  line("records", stats.records);
  if (stats.partialRecordBytes != 0) line("partial-record-bytes", stats.partialRecordBytes);
  line("non-empty", static_cast<std::uint64_t>(stats.nonEmpty));
  line("unterminated", stats.unterminated.size());
  if (!stats.unterminated.empty()) {
    text += "unterminated-slots";
    for (long slot : stats.unterminated) text.append(1, ' ').append(std::to_string(slot));
    text += '\n';
  }
  return text;
}

}  // namespace pellix::tools
