// Slot data files as bytes, for preparing one before a driver starts and for reading a
// record back: 4096 records of 256 bytes, slot N at offset (N - 1) * 256, each a text, a
// NUL and zero fill.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cc_root.h"

namespace pellix::systest {

constexpr int SLOTS_PER_FILE = 4096;
constexpr std::size_t SLOT_RECORD_BYTES = 256;

// A whole slot file with the given slots filled and every other record zero.
Bytes slotFileWith(const std::vector<std::pair<int, std::string>>& slots);
// One record of a slot file: its 256 bytes, or fewer when the file is shorter.
Bytes slotRecord(const Bytes& file, int slot);
// The record that a slot holding `text` has on disk.
Bytes recordOf(const std::string& text);

}  // namespace pellix::systest
