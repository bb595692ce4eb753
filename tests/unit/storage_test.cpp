// Slot data files and the lock table, on real files in a temporary CC_ROOT.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/lifecycle.h"
#include "driver_fixture.h"
#include "store/lock_table.h"
#include "store/slot_files.h"

namespace pellix::testing {
namespace {

// 4096 slots of 256 bytes, 1,048,576 bytes: the size of a newly made data file. An existing file
// may be shorter or hold anything.
constexpr std::size_t kFileBytes = 4096u * 256u;

// Sets the state by hand instead of starting the driver, so the tests call the open, load and save
// functions themselves. Device number 7 gives the names DEV_007, "NONE" switches the secondary
// file off, and Tolm's window is where the status texts go.
class StorageTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    state().deviceNumber = 7;
    state().traceEnabled = 1;
    state().secondaryPath = "NONE";
    tolm.install();
    state().tolmWindow = tolm.window;
  }
  std::string primary() const { return (dataDir / "DEV_007.DAT").string(); }
  std::string lockFile() const { return (dataDir / "DEV_007.LCK").string(); }
  // Tolm's window becomes one that keeps the status texts (sent by address, in-process).
  void collectStatusTexts(std::vector<std::string>& texts) {
    // From here on tolm.count sees no status texts. The new window keeps a reference to the
    // caller's vector, which must outlive the sends.
    world().removeWindow(tolm.window);
    state().tolmWindow = world().addWindow([&texts](std::uint32_t m, std::uintptr_t, std::intptr_t l) {
      if (m == MSG_TOLM_STATUS_TEXT) texts.emplace_back(reinterpret_cast<const char*>(l));
      return std::intptr_t{0};
    });
  }
  std::string readText(int slot) {
    char buffer[SLOT_READ_BYTES];
    // With no zero in the buffer beforehand, the one at index 256 must come from readSlot. It lies
    // just past the 256-byte record, so even a record without a NUL reads as a terminated string.
    std::memset(buffer, 'x', sizeof buffer);
    readSlot(slot, buffer);
    EXPECT_EQ(buffer[256], 0);
    return buffer;
  }
};

TEST_F(StorageTest, NewPrimaryFileIsAllEmptyRecordsAndNoSecondaryMeansNoStatusText) {
  openSlotFiles();
  auto bytes = readBytes(primary());
  ASSERT_EQ(bytes.size(), kFileBytes);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(kFileBytes));
  // The first and last slot, where an offset wrong by one record would fall outside the file.
  EXPECT_EQ(readText(1), "");
  EXPECT_EQ(readText(4096), "");
  EXPECT_EQ(tolm.count(MSG_TOLM_STATUS_TEXT), 0);
}

TEST_F(StorageTest, ExistingFileIsOpenedUnchanged) {
  std::vector<unsigned char> bytes(kFileBytes, 0);
  // Slot 12 is the record at index 11, so its text starts at byte 2816.
  std::memcpy(&bytes[11 * 256], "kept", 4);
  writeBytes(primary(), bytes);
  openSlotFiles();
  EXPECT_EQ(readText(12), "kept");
  // Closed before the comparison so that anything still buffered has reached the file.
  closeSlotFiles();
  EXPECT_EQ(readBytes(primary()), bytes);
}

TEST_F(StorageTest, WriteStoresAtMost255CharactersAndTouchesOnlyItsRecord) {
  openSlotFiles();
  // The running alphabet makes a shifted or dropped character show, which a text of equal letters
  // would hide.
  std::string text(300, 'a');
  for (int i = 0; i < 300; ++i) text[i] = static_cast<char>('A' + i % 26);
  writeSlotRecord(state().primaryFile, 12, text.c_str());
  EXPECT_EQ(readText(12), text.substr(0, 255));
  closeSlotFiles();
  auto bytes = readBytes(primary());
  ASSERT_EQ(bytes.size(), kFileBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Slot 12 covers 11 * 256 = 2816 up to 2816 + 255 = 3071. The 255 stored characters end at
    // 3070, which leaves the last byte for the NUL.
    bool inRecord = i >= 2816 && i <= 3071;
    if (!inRecord) {
      ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
  EXPECT_EQ(bytes[3071], 0) << "byte 255 of the record";
}

TEST_F(StorageTest, RecordWithoutZeroReadsAsAll256Bytes) {
  std::vector<unsigned char> bytes(kFileBytes, 0);
  std::memset(&bytes[4 * 256], 'z', 256);
  // The next record has another letter, so a read that ran past slot 5 would bring in an 'n'.
  std::memset(&bytes[5 * 256], 'n', 256);
  writeBytes(primary(), bytes);
  openSlotFiles();
  EXPECT_EQ(readText(5), std::string(256, 'z'));
}

TEST_F(StorageTest, ShortFileReadsEmptyPastItsEndAndIsNotTruncatedOrGrownByReads) {
  // 2660 bytes: ten full records and the first 100 bytes of slot 11, which starts at 2560. Slots
  // 12 and 4096 begin past the end.
  std::vector<unsigned char> bytes(10 * 256 + 100, 'q');
  writeBytes(primary(), bytes);
  openSlotFiles();
  EXPECT_EQ(readText(11), std::string(100, 'q')) << "partial record, then zeros";
  EXPECT_EQ(readText(12), "");
  EXPECT_EQ(readText(4096), "");
  closeSlotFiles();
  // An existing short file is not filled up to full size on opening either, unlike a new one.
  EXPECT_EQ(readBytes(primary()).size(), bytes.size());
}

TEST_F(StorageTest, SecondaryFileIsCreatedAndReportedOrItsFailureReported) {
  struct Case {
    bool folderExists;
    const char* prefix;
  } cases[] = {{true, "Pellix 7 opening secondary data file '"},
               {false, "! Error - Pellix 7 unable to open secondary data file '"}};
  // The second pass reopens the primary file made by the first; what differs is whether the
  // mirror's folder exists.
  for (const auto& c : cases) {
    auto folder = root / (c.folderExists ? "mirror" : "missing");
    if (c.folderExists) std::filesystem::create_directories(folder);
    state().secondaryPath = folder.string();
    std::vector<std::string> statusTexts;
    collectStatusTexts(statusTexts);
    openSlotFiles();
    // The driver reports its path with a backslash before the file name, so the expected text is
    // built that way, while the check on disk joins with the host's separator.
    std::string path = folder.string() + "\\DEV_007.DAT";
    EXPECT_EQ(statusTexts, std::vector<std::string>{c.prefix + path + "'"});
    EXPECT_EQ(state().secondaryFile != FILE_ERROR, c.folderExists);
    if (c.folderExists) {
      EXPECT_EQ(readBytes((folder / "DEV_007.DAT").string()).size(), kFileBytes);
    }
    // Losing the mirror is not fatal: there is neither a box nor a quit request, in contrast to a
    // primary file that cannot be used.
    EXPECT_TRUE(world().messageBoxes.empty());
    EXPECT_EQ(world().quitRequests, 0);
    closeSlotFiles();
  }
}

TEST_F(StorageTest, NoneIsCaseSensitive) {
  // The comparison with "NONE" is exact, so this value is tried as a path, and the failure is
  // reported in one status text.
  state().secondaryPath = "none";  // a folder named "none" below the working directory
  openSlotFiles();
  EXPECT_EQ(state().secondaryFile, FILE_ERROR);
  EXPECT_EQ(tolm.count(MSG_TOLM_STATUS_TEXT), 1);
}

TEST_F(StorageTest, UnusablePrimaryFileShowsTheBoxThenShutsDown) {
  // Without its folder the primary file can be neither opened nor created.
  std::filesystem::remove_all(dataDir);
  // The mirror is still opened, and reported, after the primary file failed.
  const auto mirror = root / "mirror";
  std::filesystem::create_directories(mirror);
  state().secondaryPath = mirror.string();
  std::vector<std::string> statusTexts;
  collectStatusTexts(statusTexts);
  std::size_t boxesAtShutdown = 0;
  // Runs while the box is being shown, the one moment at which the order can be seen: the quit
  // request must still be missing here and present once openSlotFiles returns.
  world().onMessageBox = [&](const MessageBoxShown&) {
    EXPECT_EQ(world().quitRequests, 0) << "the box comes before the shutdown";
    boxesAtShutdown = world().messageBoxes.size();
  };
  openSlotFiles();
  ASSERT_EQ(world().messageBoxes.size(), 1u);
  EXPECT_EQ(world().messageBoxes[0].text,
            "Unable to create or open primary data file '" + root.string() +
                "\\studio1\\data\\DEV_007.DAT'");
  EXPECT_EQ(world().messageBoxes[0].title, "! Error !");
  EXPECT_EQ(boxesAtShutdown, 1u);
  EXPECT_EQ(world().quitRequests, 1);
  EXPECT_NE(state().secondaryFile, FILE_ERROR);
  EXPECT_EQ(statusTexts, std::vector<std::string>{"Pellix 7 opening secondary data file '" +
                                                  mirror.string() + "\\DEV_007.DAT'"});
}

// A device that has run before (its lock file was found) whose data file is missing: it is
// looked for again a while, and served once it is back; when it stays away, no empty file is
// made, and the start fails with a box that names it.
TEST_F(StorageTest, MissingDataFileOfAStoredDeviceIsWaitedForAndNeverMadeEmpty) {
  // This flag decides the case. Without it a missing data file is simply created, as in the first
  // test; with it the device had data, and an empty file would hide the loss.
  state().lockFileFound = true;
  std::vector<unsigned char> bytes(kFileBytes, 0);
  std::memcpy(&bytes[0], "stored", 6);
  const std::string aside = primary() + ".aside";
  writeBytes(aside, bytes);
  // Puts the file back during the third pause, so the wait has to end there and the stored text
  // must be served.
  world().onPause = [&] {
    if (world().pauses == 3) std::filesystem::rename(aside, primary());
  };
  openSlotFiles();
  EXPECT_EQ(world().pauses, 3);
  EXPECT_TRUE(world().messageBoxes.empty());
  EXPECT_EQ(readText(1), "stored");
  closeSlotFiles();

  std::filesystem::rename(primary(), aside);
  world().pauses = 0;
  // Left in place, the hook would bring the file back at pause 3 again and the failure would not
  // occur.
  world().onPause = nullptr;
  openSlotFiles();
  // The wait is bounded: after 19 pauses it gives up, shows one box and sets the exit code.
  EXPECT_EQ(world().pauses, 19);
  ASSERT_EQ(world().messageBoxes.size(), 1u);
  EXPECT_NE(world().messageBoxes[0].text.find("'" + root.string() +
                                              "\\studio1\\data\\DEV_007.DAT' is missing"),
            std::string::npos)
      << world().messageBoxes[0].text;
  EXPECT_FALSE(std::filesystem::exists(primary())) << "an empty data file was made";
  EXPECT_EQ(state().exitCode, EXIT_DATA_FILE_UNUSABLE);
}

class LockTableTest : public StorageTest {
 protected:
  // The flag must be set first because loadLockTable acts on it: enabled takes over the stored
  // values, disabled clears them in memory and in the file.
  void load(bool enabled) {
    state().locksEnabled = enabled;
    loadLockTable();
  }
};

TEST_F(LockTableTest, MissingFileGivesAllUnlockedAndAFileOfZeros) {
  for (bool enabled : {true, false}) {
    std::filesystem::remove(lockFile());
    // Stale values prove that the load overwrites the whole table instead of relying on it being
    // zero.
    state().lockTable.fill(9);
    load(enabled);
    EXPECT_EQ(std::count(state().lockTable.begin(), state().lockTable.end(), 0), 4096);
    EXPECT_EQ(readBytes(lockFile()), std::vector<unsigned char>(4096, 0));
  }
}

TEST_F(LockTableTest, DisabledLocksWipeTheStoredLocks) {
  writeBytes(lockFile(), std::vector<unsigned char>(4096, 1));
  load(false);
  EXPECT_EQ(state().lockTable[0], 0);
  // The file is cleared at load, not just the table, so enabling locks later does not bring the
  // old ones back.
  EXPECT_EQ(readBytes(lockFile()), std::vector<unsigned char>(4096, 0));
}

TEST_F(LockTableTest, ShortFileLocksTheRestAndLongFileIsCutAtSave) {
  std::vector<unsigned char> shortFile(100, 0);
  shortFile[3] = 7;
  writeBytes(lockFile(), shortFile);
  load(true);
  EXPECT_EQ(state().lockTable[3], 7);
  EXPECT_EQ(state().lockTable[99], 0);
  // Bytes missing from the file become -1, and anything but 0 means locked, so a truncated file
  // locks slots rather than opening them.
  EXPECT_EQ(state().lockTable[100], -1);
  EXPECT_EQ(state().lockTable[4095], -1);
  EXPECT_EQ(readBytes(lockFile()).size(), 100u) << "loading does not write";
  saveLockTable();
  auto saved = readBytes(lockFile());
  ASSERT_EQ(saved.size(), 4096u);
  EXPECT_EQ(saved[3], 7);
  // The -1 entries are written as byte 255: 4096 - 100 = 3996 of them. The next load would find
  // those slots locked too.
  EXPECT_EQ(std::count(saved.begin() + 100, saved.end(), 255), 3996);

  std::vector<unsigned char> longFile(5000, 0);
  longFile[4095] = 3;
  // Lies one past the last slot, so it is not loaded and disappears with the next save.
  longFile[4096] = 5;
  writeBytes(lockFile(), longFile);
  load(true);
  EXPECT_EQ(state().lockTable[4095], 3);
  saveLockTable();
  EXPECT_EQ(readBytes(lockFile()).size(), 4096u);
}

TEST_F(LockTableTest, ValuesAreStoredByTheirLowByte) {
  state().lockTableLoaded = true;
  // 256 is 0x100, whose low byte is 0, so a lock with this value is lost on reload. The -1 below
  // is stored as 0xFF and returns as 255: still locked, but no longer equal to -1.
  state().lockTable[0] = 256;
  state().lockTable[1] = 7;
  state().lockTable[2] = -1;
  saveLockTable();
  load(true);
  EXPECT_EQ(state().lockTable[0], 0) << "256 reads back unlocked";
  EXPECT_EQ(state().lockTable[1], 7);
  EXPECT_EQ(state().lockTable[2], 255);
}

TEST_F(LockTableTest, UnwritableFileIsTracedAndTheTableKept) {
  std::filesystem::remove_all(dataDir);
  state().lockTable[5] = 1;
  saveLockTable();
  auto texts = traceTexts();
  std::string path = root.string() + "\\studio1\\data\\DEV_007.LCK";
  // The list is exact: first the path, then the general message, then the one with the system's
  // reason. The failed save leaves the table in memory as it was.
  EXPECT_EQ(texts, (std::vector<std::string>{path, "Couldn't write index file - '" + path + "'",
                                             "Couldn't write the lock table to '" + path +
                                                 "' - No such file or directory"}));
  EXPECT_EQ(state().lockTable[5], 1);
}

TEST_F(LockTableTest, FailedSaveLeavesTheOldFileWholeAndIsTraced) {
  // A save that cannot complete (a full disk, say) must not leave a short file behind:
  // the next start would read its missing bytes as locked slots.
  std::vector<unsigned char> stored(4096, 0);
  stored[10] = 1;
  writeBytes(lockFile(), stored);
  state().lockTable.fill(0);
  // The file has its lock at index 10 and the table at index 20, so the contents on disk tell
  // which of the two is there.
  state().lockTable[20] = 1;
  // A save writes a file with ".new" added to the name and then puts it in place of the old one.
  // Refusing that last step leaves the old file untouched.
  world().replaceFileFails = true;
  saveLockTable();
  EXPECT_EQ(readBytes(lockFile()), stored);
  const std::string path = root.string() + "\\studio1\\data\\DEV_007.LCK";
  const auto texts = traceTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "Couldn't write index file - '" + path + "'");
  EXPECT_EQ(texts.back(), "Couldn't write the lock table to '" + path + "' - replacement refused");
  world().replaceFileFails = false;
  // A failed save does not block a later one, and the table kept in memory is what gets written.
  saveLockTable();
  EXPECT_EQ(readBytes(lockFile())[20], 1);
  EXPECT_FALSE(std::filesystem::exists(lockFile() + ".new")) << "nothing left beside it";
}

TEST_F(LockTableTest, ShutdownBeforeTheTableIsLoadedLeavesTheFileAlone) {
  std::vector<unsigned char> stored(4096, 0);
  stored[10] = 1;
  writeBytes(lockFile(), stored);
  state().mainWindow = world().addWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) {
    return std::intptr_t{0};
  });
  // The table was not loaded, so saving it here would replace the stored lock at index 10 with
  // whatever memory holds. saveLockTable itself writes without a load, as the test above shows, so
  // the shutdown has to make the distinction.
  shutdownDriver();
  EXPECT_EQ(readBytes(lockFile()), stored);
}

}  // namespace
}  // namespace pellix::testing
