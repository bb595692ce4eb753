// Data files read offline as the driver reads them: texts end at the first zero byte, a
// record without one reads whole (256 bytes), a short file reads as zero past its end, a
// long file's bytes past 1 MiB belong to no slot; and file-stat's report of each.
#include "slot_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using pellix::tools::formatSlotFileStats;
using pellix::tools::SlotFile;
using pellix::tools::slotTextOf;
using pellix::tools::statSlotFile;

namespace {

constexpr std::size_t RECORD = 256;

// A file of `records` zero records and `extra` zero bytes, all of it loaded as loadSlotFile
// would (at most 1 MiB kept).
SlotFile fileOf(std::size_t records, std::size_t extra = 0) {
  SlotFile file;
  file.size = records * RECORD + extra;
  file.head.assign(std::min<std::size_t>(file.size, 4096 * RECORD), '\0');
  return file;
}

void put(SlotFile& file, long slot, const std::string& bytes) {
  file.head.replace((slot - 1) * RECORD, bytes.size(), bytes);
}

}  // namespace

TEST(SlotFileReading, TextsEndAtTheFirstZeroOrTakeTheWholeRecord) {
  SlotFile file = fileOf(4096);
  put(file, 1, "Studio 1");
  put(file, 2, std::string("ab\0cd", 5));  // bytes after the NUL are ignored
  put(file, 3, std::string(255, 'y'));     // the longest stored text
  put(file, 12, std::string(256, 'x'));    // no zero byte at all
  put(file, 4096, std::string(255, 'z') + std::string(1, '\xFF'));  // the last one, likewise
  EXPECT_EQ(slotTextOf(file, 1), "Studio 1");
  EXPECT_EQ(slotTextOf(file, 2), "ab");
  EXPECT_EQ(slotTextOf(file, 3), std::string(255, 'y'));
  EXPECT_EQ(slotTextOf(file, 4), "");
  EXPECT_EQ(slotTextOf(file, 12), std::string(256, 'x')) << "all 256 bytes, as the driver reads";
  EXPECT_EQ(slotTextOf(file, 13), "") << "not run on into the next record";
  EXPECT_EQ(slotTextOf(file, 4096), std::string(255, 'z') + "\xFF");

  EXPECT_EQ(formatSlotFileStats(statSlotFile(file)),
            "size 1048576\n"
            "expected-size 1048576\n"
            "records 4096\n"
            "non-empty 5\n"
            "unterminated 2\n"
            "unterminated-slots 12 4096\n");
}

TEST(SlotFileReading, AShortFileReadsAsZeroPastItsEnd) {
  SlotFile file = fileOf(2, 100);  // slot 3 is cut after 100 bytes
  put(file, 1, std::string(256, 'a'));
  put(file, 3, std::string(100, 'c'));
  EXPECT_EQ(slotTextOf(file, 1), std::string(256, 'a'));
  EXPECT_EQ(slotTextOf(file, 3), std::string(100, 'c')) << "the bytes it has, then zero";
  EXPECT_EQ(slotTextOf(file, 4), "");
  EXPECT_EQ(slotTextOf(file, 4096), "");
  EXPECT_EQ(formatSlotFileStats(statSlotFile(file)),
            "size 612\n"
            "expected-size 1048576\n"
            "records 2\n"
            "partial-record-bytes 100\n"
            "non-empty 2\n"
            "unterminated 1\n"
            "unterminated-slots 1\n")
      << "a cut record is not unterminated: the driver reads zeros after it";

  EXPECT_EQ(formatSlotFileStats(statSlotFile(fileOf(0))),
            "size 0\nexpected-size 1048576\nrecords 0\nnon-empty 0\nunterminated 0\n");
}

TEST(SlotFileReading, ALongFileKeepsItsSlotsAndCountsItsSize) {
  SlotFile file = fileOf(4096, 0);
  file.size += 3 * RECORD + 7;  // beyond 1 MiB: not loaded, only counted
  put(file, 4096, "last");
  EXPECT_EQ(slotTextOf(file, 4096), "last");
  EXPECT_EQ(formatSlotFileStats(statSlotFile(file)),
            "size 1049351\n"
            "expected-size 1048576\n"
            "records 4099\n"
            "partial-record-bytes 7\n"
            "non-empty 1\n"
            "unterminated 0\n");
}

TEST(SlotFileReading, AMissingFileSaysWhichAndWhy) {
  std::string error;
  EXPECT_FALSE(pellix::tools::loadSlotFile("no-such-folder\\DEV_001.DAT", error).has_value());
  EXPECT_NE(error.find("cannot open 'no-such-folder\\DEV_001.DAT': "), std::string::npos) << error;
}
