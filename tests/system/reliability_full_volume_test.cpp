// System tests of a real full disk: the driver's data folder and its mirror on a small volume
// (a tmpfs, harness/small_volume.h) that another program fills. The first start, a running
// driver's writes, the mirror, the lock save and the log command each report their failure,
// and no slot or lock stored before is lost.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"
#include "harness/small_volume.h"

namespace pellix::systest {

namespace {

const SmallVolume& smallVolume() {
  static const SmallVolume volume = findSmallVolume();
  return volume;
}

// Each test's CC_ROOT lies on the small volume; the suite skips, saying why, without one.
class ReliabilityFullVolume : public DriverTest {
 protected:
  ReliabilityFullVolume() : DriverTest(smallVolume().path) {}

  void SetUp() override {
    if (smallVolume().path.empty()) GTEST_SKIP() << smallVolume().missing;
  }

  // Fills the volume, as another program would, and gives a path for a file on it: where the
  // tools' output goes in their full-volume cases (`pellixctl dump > it`, `trace --file it`).
  std::string fileOnTheFullVolume(const std::string& name) {
    filler.emplace(root.path());
    EXPECT_TRUE(filler->filled()) << "the volume did not fill: " << freeBytes(root.path());
    return joinPath(root.path(), name);
  }

  HWND startAndFindWindow() {
    startDriver();
    if (!waitForStartupDone()) return nullptr;
    return waitForDriverWindow(driver->processId());
  }
  std::optional<EnvelopeReply> command(HWND window, const std::string& text) {
    return client.sendText(window, MSG_COMMAND_TEXT, 0, text);
  }
  std::vector<std::string> statusTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : tolm->messages(MSG_TOLM_STATUS_TEXT)) texts.push_back(m.text);
    return texts;
  }
  std::size_t statusTextsStartingWith(const std::string& start) const {
    std::size_t count = 0;
    for (const std::string& text : statusTexts()) count += text.rfind(start, 0) == 0;
    return count;
  }
  bool traced(const std::string& part) const {
    for (const std::string& line : driver->traceLines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> slots(const std::string& path) const {
    const auto image = readFileBytes(path);
    return image ? slotTexts(*image) : std::vector<std::string>{};
  }
  void closeDriver(HWND window) {
    sendBounded(window, MSG_CLOSE_DRIVER, 0, 0);
    EXPECT_EQ(waitForExitCode(), 0u);
  }

  std::optional<VolumeFiller> filler;
  EnvelopeClient client;
};

// A first start with less room than a data file needs: the box, exit code 4, and no partial
// file left behind for the next start to take as a stored device.
TEST_F(ReliabilityFullVolume, FirstStartOnAVolumeTooSmallForTheDataFile) {
  prepareIni({{"Device", "EnableLocks", "0"}});
  filler.emplace(root.path(), 512 * 1024);
  ASSERT_TRUE(filler->filled()) << freeBytes(root.path());
  startDriver();
  ASSERT_TRUE(waitForMessageBox(driver->processId()));
  EXPECT_EQ(dismissErrorBox(),
            "Unable to create or open primary data file '" + root.datPath(DEVICE) + "'");
  EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_DATA_FILE_UNUSABLE));
  EXPECT_EQ(contentSummary(root.datPath(DEVICE)), "missing");
  EXPECT_TRUE(traced("Couldn't create data file '" + root.datPath(DEVICE) + "'"));
}

// A stored data file shorter than 4096 records (the full disk of an earlier start, another
// program): writes past its end need room. On the full volume each failed write is traced with
// its slot, Tolm hears once for the burst and once when the disk takes writes again, and the
// slots stored before keep their texts.
TEST_F(ReliabilityFullVolume, RunningDriversWritesOnceTheVolumeFills) {
  Bytes image = slotImage({"kept", "also kept"});
  image.resize(16 * 1024);
  writeFileBytes(root.datPath(DEVICE), image);
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  fileOnTheFullVolume("unused");
  const std::string dat = root.datPath(DEVICE);
  for (const int slot : {100, 200, 300})
    command(window, "IW 7 'lost " + std::to_string(slot) + "' " + std::to_string(slot));
  for (const int slot : {100, 200, 300})
    EXPECT_TRUE(traced("Couldn't write slot " + std::to_string(slot) + " to '" + dat + "' - "))
        << "slot " << slot;
  EXPECT_EQ(statusTextsStartingWith("! Error - Pellix 7 cannot write '" + dat + "' - "), 1u)
      << describe(statusTexts());

  filler->release();
  command(window, "IW 7 'back' 400");
  EXPECT_EQ(statusTextsStartingWith("Pellix 7 writing '" + dat + "' again - 3 writes failed"), 1u)
      << describe(statusTexts());
  closeDriver(window);
  const auto after = slots(dat);
  ASSERT_EQ(after.size(), static_cast<std::size_t>(SLOTS));
  EXPECT_EQ(after[0], "kept");
  EXPECT_EQ(after[1], "also kept");
  EXPECT_EQ(after[399], "back");
}

// The mirror's folder on the full volume, the data file stored before: the driver runs on its
// data file, tells Tolm the mirror cannot be opened, and leaves no partial mirror.
TEST_F(ReliabilityFullVolume, MirrorOnAFullVolumeIsReported) {
  writeFileBytes(root.datPath(DEVICE), slotImage({"kept"}));
  const std::string mirrorFolder = joinPath(root.path(), "mirror");
  createFolder(mirrorFolder);
  prepareIni({{"Device", "SecondaryDATFilePath", mirrorFolder}});
  fileOnTheFullVolume("unused");
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  const std::string mirror = joinPath(mirrorFolder, "DEV_007.DAT");
  EXPECT_EQ(statusTextsStartingWith("! Error - Pellix 7 unable to open secondary data file '" +
                                    mirror + "'"),
            1u)
      << describe(statusTexts());
  EXPECT_EQ(contentSummary(mirror), "missing");
  ASSERT_TRUE(command(window, "IW 7 'new' 2"));
  closeDriver(window);
  EXPECT_EQ(slots(root.datPath(DEVICE))[0], "kept");
  EXPECT_EQ(slots(root.datPath(DEVICE))[1], "new");
}

// A lock command on the full volume: the save fails, is traced and told, and the lock file
// keeps its old table whole; the shutdown's save fails the same way.
TEST_F(ReliabilityFullVolume, LockSaveOnAFullVolumeKeepsTheOldLocks) {
  writeFileBytes(root.datPath(DEVICE), slotImage({"kept"}));
  Bytes locks(SLOTS, 0);
  locks[3] = 5;
  writeFileBytes(root.lckPath(DEVICE), locks);
  prepareIni({{"Device", "EnableLocks", "1"}});
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  fileOnTheFullVolume("unused");
  command(window, "IL 7 9 9 1");
  const std::string lck = root.lckPath(DEVICE);
  EXPECT_TRUE(traced("Couldn't write the lock table to '" + lck + "' - "));
  EXPECT_EQ(statusTextsStartingWith("! Error - Pellix 7 cannot write '" + lck + "' - "), 1u)
      << describe(statusTexts());
  closeDriver(window);
  EXPECT_TRUE(readFileBytes(lck) == locks) << contentSummary(lck);
  EXPECT_EQ(folderEntries(root.dataDir()), (std::vector<std::string>{"DEV_007.DAT", "DEV_007.LCK"}))
      << "a temporary lock file was left";
}

// An INI of 4,090 bytes whose missing keys the start writes back, on the full volume: the
// write-back cannot be done whole, so it is not done at all. The INI keeps every byte, the
// failure is traced, and the operator's EnableLocks=1 holds at this start and the next: the
// stored lock still refuses a write. Before, the INI was rewritten in place and cut at 4,096
// bytes in the middle of EnableLocks=1, and the next start ran with the locks off.
TEST_F(ReliabilityFullVolume, IniWriteBackOnAFullVolumeLeavesTheSettingsAsTheyWere) {
  writeFileBytes(root.datPath(DEVICE), slotImage({"kept", "", "locked"}));
  Bytes locks(SLOTS, 0);
  locks[2] = 1;
  writeFileBytes(root.lckPath(DEVICE), locks);
  std::string text = "[Device]\r\n";
  while (text.size() < 4090) text += "; a note the operator keeps about this device\r\n";
  text.resize(4090 - 17);
  text += "\r\nEnableLocks=1\r\n";
  const Bytes ini(text.begin(), text.end());
  ASSERT_EQ(ini.size(), 4090u);
  writeFileBytes(root.iniPath(DEVICE), ini);
  fileOnTheFullVolume("unused");
  const std::string iniPath = root.iniPath(DEVICE);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const HWND window = startAndFindWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(traced("Couldn't write configuration file '" + iniPath + "' - "));
    EXPECT_TRUE(readFileBytes(iniPath) == ini) << contentSummary(iniPath);
    command(window, "IW 7 'overwritten' 3");
    closeDriver(window);
    EXPECT_EQ(slots(root.datPath(DEVICE))[2], "locked") << "the locks were off";
    EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == locks);
    driver.reset();
  }
  EXPECT_EQ(folderEntries(root.configDir()), (std::vector<std::string>{"dev_007.ini"}))
      << "a temporary INI was left";
}

// `IF` onto the full volume: the failure is traced.
TEST_F(ReliabilityFullVolume, LogCommandOntoTheFullVolumeIsTraced) {
  writeFileBytes(root.datPath(DEVICE), slotImage({"kept"}));
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  const std::string log = fileOnTheFullVolume("studio.log");
  const auto reply = command(window, "IF 7 1 '" + log + "' '" + std::string(200, 'x') + "'");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(traced("Couldn't write log file '" + log + "'"));
  closeDriver(window);
  EXPECT_EQ(slots(root.datPath(DEVICE))[0], "kept");
}

}  // namespace
}  // namespace pellix::systest
