// The driver's own files are out of reach of the log command, however they are spelled;
// a driver whose data file is closed (shut down) writes nothing and reports nothing; the
// locates pass by a window that does not answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "driver/lifecycle.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "store/slot_files.h"

namespace pellix::testing {
namespace {

class OwnFilesTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    mirror = root / "mirror";
    std::filesystem::create_directories(mirror);
    start({{"EnableLocks", "1"}, {"SecondaryDATFilePath", mirror.string()}});
  }
  std::filesystem::path mirror;
};

TEST_F(OwnFilesTest, LogCommandNamingAnOwnFileIsRefusedAndTraced) {
  putSlot(12, "Studio");
  const std::string data = (root / "studio1" / "data").string();
  const std::string own[] = {
      data + "\\DEV_005.DAT",
      data + "/DEV_005.DAT",
      data + "\\..\\data\\DEV_005.DAT",
      data + "\\.\\DEV_005.LCK",
      (mirror / "DEV_005.DAT").string(),
      (mirror / ".." / "mirror" / "DEV_005.DAT").string(),
  };
  for (const std::string& path : own) {
    SCOPED_TRACE(path);
    const auto before = fileBytes(hostPath(path));
    ASSERT_FALSE(before.empty());
    world().debugLines.clear();
    receiveCommand(("IF 5 1 '" + path + "' 'x'").c_str());
    EXPECT_EQ(fileBytes(hostPath(path)), before);
    ASSERT_EQ(traceTexts().size(), 1u);
    EXPECT_EQ(traceTexts()[0], "Refused to log to the driver's own file - '" + path + "'");
  }
  EXPECT_EQ(slotText(12), "Studio");

  // Any other file is the command's to write.
  const std::string other = (root / "studio.log").string();
  receiveCommand(("IF 5 1 '" + other + "' 'line'").c_str());
  EXPECT_EQ(fileBytes(hostPath(other)).size(), 5u);
}

// Another device's files, wherever they lie and however they are named, and any file in the
// system's data, config and mirror folders: refused with the own files' trace line, the file
// as it was.
TEST_F(OwnFilesTest, LogCommandNamingAnotherDevicesFileOrAGuardedFolderIsRefused) {
  const std::filesystem::path data = root / "studio1" / "data";
  const std::filesystem::path config = root / "studio1" / "config" / "system";
  const std::filesystem::path elsewhere = root / "other-system";
  std::filesystem::create_directories(elsewhere);
  const std::string refused[] = {
      (data / "DEV_009.DAT").string(),
      (data / "dev_009.dat").string(),
      (data / "DEV_009.LCK").string(),
      (config / "dev_009.ini").string(),
      (elsewhere / "DEV_009.DAT").string(),
      (elsewhere / "Dev_1234.Lck").string(),
      (elsewhere / "DEV_009.INI").string(),
      (elsewhere / ".." / "other-system" / "DEV_009.DAT").string(),
      (data / "DEV_005.LOG").string(),
      (data / "notes.txt").string(),
      (config / "notes.txt").string(),
      (mirror / "notes.txt").string(),
      (data / ".." / "data" / "sub" / "deeper.txt").string(),
  };
  std::filesystem::create_directories(data / "sub");
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const std::vector<unsigned char> stored = {'k', 'e', 'p', 't'};
    writeBytes(hostPath(path), stored);
    world().debugLines.clear();
    receiveCommand(("IF 5 1 '" + path + "' 'hello'").c_str());
    EXPECT_EQ(fileBytes(hostPath(path)), stored);
    ASSERT_EQ(traceTexts().size(), 1u);
    EXPECT_EQ(traceTexts()[0], "Refused to log to the driver's own file - '" + path + "'");
  }
  // Names that only look like a device's file are the command's to write.
  for (const char* name : {"DEV_09.DAT", "DEV_009.DAT.bak", "XDEV_009.DAT", "DEV_009.TXT"}) {
    const std::string path = (elsewhere / name).string();
    SCOPED_TRACE(path);
    receiveCommand(("IF 5 1 '" + path + "' 'line'").c_str());
    EXPECT_EQ(fileBytes(hostPath(path)).size(), 5u);
  }
}

TEST_F(OwnFilesTest, AfterTheShutdownClosedTheFilesCommandsChangeAndReportNothing) {
  putSlot(12, "Studio");
  FakePeer external;
  external.install();
  shutdownDriver();
  ASSERT_EQ(state().primaryFile, FILE_ERROR);
  const auto before = fileBytes(primaryPath());
  const auto mirrorBefore = fileBytes((mirror / "DEV_005.DAT").string());
  tolm.received.clear();
  deliver(MSG_REVERTIVE_RANGE, 1, 3);
  for (const char* command : {"IW 5 'new' 12", "IP 5 12 12 0", "IQ 5 12 13 0"})
    receiveCommand(command);
  std::string text = "peer";
  handleOwnMessage(MSG_SLOT_WRITE, 12, reinterpret_cast<std::intptr_t>(text.data()));
  EXPECT_EQ(fileBytes(primaryPath()), before);
  EXPECT_EQ(fileBytes((mirror / "DEV_005.DAT").string()), mirrorBefore);
  EXPECT_TRUE(tolm.carrying(MSG_REVERTIVE).empty());
  EXPECT_TRUE(tolm.carrying(MSG_QUERY_REVERTIVE).empty());
  // A read leaves the reader's buffer as it was: the slot is not known to be empty.
  for (std::uint32_t read : {MSG_SLOT_READ, MSG_SLOT_READ_IN_RANGE}) {
    char buffer[257] = "untouched";
    handleOwnMessage(read, 12, reinterpret_cast<std::intptr_t>(buffer));
    EXPECT_STREQ(buffer, "untouched") << read;
  }
}

class HungWindowTest : public DriverTest {};

TEST_F(HungWindowTest, LocatesPassByAWindowThatDoesNotAnswer) {
  for (bool broadcastAnswered : {true, false}) {
    SCOPED_TRACE(broadcastAnswered);
    closeSlotFiles();
    resetWorld();
    state() = DriverState{};
    tolm = FakeTolm{};
    const WindowHandle hung = world().addWindow(
        [](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    world().hungWindows.insert(hung);
    tolm.answersBroadcast = broadcastAnswered;
    tolm.install();
    world().environment = {{"CC_ROOT", root.string()}, {"CC_SYSTEM", "studio1"}};
    runWithTail("7");
    EXPECT_EQ(state().tolmWindow, tolm.window);
    EXPECT_EQ(state().mode, MODE_TXRX);
    EXPECT_TRUE(world().plainSendsToHungWindows.empty());
    std::size_t toHung = 0;
    for (const auto& [target, message] : world().boundedSends) toHung += target == hung;
    EXPECT_EQ(toHung, broadcastAnswered ? 1u : 2u) << "the broadcast, then the fallback";
  }
}

}  // namespace
}  // namespace pellix::testing
