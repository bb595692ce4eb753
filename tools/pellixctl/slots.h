// The slot numbers and sizes that pellixctl's commands and file units share: a device has
// slots 1-4096, a slot holds at most 255 characters, and its record in DEV_NNN.DAT is 256
// bytes at (slot - 1) * 256.
#pragma once

#include <cstddef>

namespace pellix::tools {

constexpr long SLOT_FIRST = 1;
constexpr long SLOT_LAST = 4096;
constexpr std::size_t SLOT_TEXT_MAX = 255;      // characters a slot stores
constexpr std::size_t SLOT_RECORD_BYTES = 256;  // one record of the data file
constexpr std::size_t SLOT_FILE_BYTES = SLOT_LAST * SLOT_RECORD_BYTES;  // 1,048,576

}  // namespace pellix::tools
