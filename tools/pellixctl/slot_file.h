// DEV_NNN.DAT read the way the driver reads it, for pellixctl's offline commands (file-dump,
// file-stat), which need no driver.
//
// The driver reads slot s as the 256 bytes at (s - 1) * 256 into a zeroed 257-byte buffer
// and takes the text up to the first zero byte. So:
//  - a record without a zero byte reads as all its 256 bytes, one more than a slot stores;
//  - bytes past the end of a file shorter than 1 MiB read as zero: a record cut by the end
//    reads as the bytes it has (up to their first zero), a slot past the end as empty text;
//  - the bytes of a longer file past 1 MiB belong to no slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellix::tools {

struct SlotFile {
  std::uint64_t size = 0;  // the file's size in bytes
  std::string head;        // its first min(size, 1 MiB) bytes: all that slots can read
};

// The file at `path`; nothing, with `error` saying why, when it cannot be opened or read.
// At most 1 MiB of it is kept, however long it is.
std::optional<SlotFile> loadSlotFile(const std::string& path, std::string& error);

// The text the driver reads for `slot` (1-4096) of `file`.
std::string slotTextOf(const SlotFile& file, long slot);

struct SlotFileStats {
  std::uint64_t size = 0;
  std::uint64_t records = 0;             // whole 256-byte records
  std::uint64_t partialRecordBytes = 0;  // bytes after the last whole record
  long nonEmpty = 0;                     // slots whose text is not empty
  std::vector<long> unterminated;        // slots whose whole record holds no zero byte
};

SlotFileStats statSlotFile(const SlotFile& file);

// The report of file-stat: one "key value" line each, in this order, e.g.
//   size 1048576
//   expected-size 1048576
//   records 4096
//   partial-record-bytes 128        only when size is not a multiple of 256
//   non-empty 3
//   unterminated 2
//   unterminated-slots 12 40        only when unterminated is not 0
std::string formatSlotFileStats(const SlotFileStats& stats);

}  // namespace pellix::tools
