// Slot data files as bytes (see slot_records.h).
#include "slot_records.h"

#include <algorithm>

namespace pellix::systest {

// Places texts, cut to 255 bytes so that a NUL remains, into zeroed fixed-size records of a slot
// file, and cuts single records back out.
Bytes recordOf(const std::string& text) {
  Bytes record(SLOT_RECORD_BYTES, 0);
  std::copy_n(text.begin(), std::min(text.size(), SLOT_RECORD_BYTES - 1), record.begin());
  return record;
}

Bytes slotFileWith(const std::vector<std::pair<int, std::string>>& slots) {
  Bytes file(SLOTS_PER_FILE * SLOT_RECORD_BYTES, 0);
  for (const auto& [slot, text] : slots) {
    const Bytes record = recordOf(text);
    // Slots must lie in 1 to 4096: slot 3 goes to offset 512. A slot listed twice keeps its last
    // text.
    std::copy(record.begin(), record.end(), file.begin() + (slot - 1) * SLOT_RECORD_BYTES);
  }
  return file;
}

Bytes slotRecord(const Bytes& file, int slot) {
  // Clamping both ends makes a slot past the end an empty record.
  const std::size_t start = std::min(file.size(), (slot - 1) * SLOT_RECORD_BYTES);
  const std::size_t end = std::min(file.size(), start + SLOT_RECORD_BYTES);
  return Bytes(file.begin() + start, file.begin() + end);
}

}  // namespace pellix::systest
