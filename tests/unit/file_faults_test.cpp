// Every file call fails, in turn. Each path of the driver that touches its files runs once
// for every N with the Nth file call failing (and once more with it writing short), until
// a run meets no fault. After each run: no slot stored before has changed, except the one
// a write was writing, which holds its new text unless the write was traced as failed; a
// lock file is its old bytes or all the new ones; a data file is never emptied or
// shortened; every failure left a trace line or a box; nothing crashed.
//
// Beside the sweep: a full disk (every write fails or is short), a burst of failed writes
// told to Tolm once, and a close request during a failed start's box.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "driver/lifecycle.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "resources/resource_ids.h"
#include "store/slot_files.h"

namespace pellix::testing {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t kFileBytes = 4096u * 256u;

Bytes slotFile(const std::vector<std::pair<int, std::string>>& slots) {
  Bytes bytes(kFileBytes, 0);
  for (const auto& [slot, text] : slots)
    std::copy(text.begin(), text.end(), bytes.begin() + (slot - 1) * 256);
  return bytes;
}

std::string recordText(const Bytes& file, int slot) {
  if (file.size() < static_cast<std::size_t>(slot) * 256) return "<short file>";
  const auto begin = file.begin() + (slot - 1) * 256;
  return std::string(begin, std::find(begin, begin + 256, 0));
}

class FileFaultsTest : public RunningDriverTest {
 protected:
  // A fresh root, world and driver state, and a Tolm to attach to.
  void restart() {
    TearDown();
    SetUp();
    tolm = FakeTolm{};
    statusTexts.clear();
    tolm.onMessage = [this](const Delivery& d) -> std::intptr_t {
      if (d.message == MSG_TOLM_STATUS_TEXT)
        statusTexts.emplace_back(reinterpret_cast<const char*>(d.lParam));
      return 0;
    };
    tolm.install();
    mirrorDir = root / "mirror";
    std::filesystem::create_directories(mirrorDir);
  }
  std::string dat() const { return (dataDir / "DEV_005.DAT").string(); }
  std::string lck() const { return (dataDir / "DEV_005.LCK").string(); }
  std::string mirror() const { return (mirrorDir / "DEV_005.DAT").string(); }

  // Stored files of device 5: slots 3 and 12 hold text, slot 3 is locked with 7.
  void storeDevice(bool withMirror) {
    writeWhole(dat(), slotFile({{3, "three"}, {12, "twelve"}}));
    Bytes locks(4096, 0);
    locks[2] = 7;
    writeWhole(lck(), locks);
    if (withMirror) writeWhole(mirror(), slotFile({{3, "three"}, {12, "twelve"}}));
  }
  static void writeWhole(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }

  // Runs the start-up of device 5 with locks enabled and the mirror; its exit code.
  int startDevice() {
    const std::string ini = root.string() + "\\studio1\\config\\system\\dev_005.ini";
    world().profiles[ini]["Device"] = {{"EnableLocks", "1"},
                                       {"SecondaryDATFilePath", mirrorDir.string()}};
    const int code = runWithTail("5");
    state().panelWindow = world().addPanelWindow();
    return code == 0 && world().quitRequests > 0 ? world().quitCode : code;
  }

  // Arms the injector: the Nth file call from now on fails (or writes short).
  static void arm(int n, bool shortWrite) {
    FileFaults& faults = world().fileFaults;
    faults = FileFaults{};
    faults.failingCall = n;
    faults.shortWrite = shortWrite;
  }

  // Whether a failure left its word: a trace line of a failed call, or a box.
  bool failureTold() const {
    if (!world().messageBoxes.empty()) return true;
    for (const std::string& line : traceTexts())
      if (line.rfind("Couldn't", 0) == 0) return true;
    return false;
  }

  // The sweep: `prepare` sets the scene with no fault armed, `path` runs under the fault,
  // `check` looks at the result of each run (given whether the fault was met).
  void sweep(const std::function<void()>& prepare, const std::function<void()>& path,
             const std::function<void(bool fired)>& check) {
    for (const bool shortWrite : {false, true}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE((shortWrite ? "short write at call " : "failing call ") + std::to_string(n));
        restart();
        prepare();
        world().debugLines.clear();
        world().messageBoxes.clear();
        arm(n, shortWrite);
        path();
        const bool fired = world().fileFaults.fired;
        world().fileFaults = FileFaults{};
        if (fired) {
          EXPECT_TRUE(failureTold()) << "a failure left no word";
        }
        check(fired);
        if (::testing::Test::HasFailure() || !fired) break;
        ASSERT_LT(n, 200) << "the path never ran out of file calls";
      }
    }
  }

  std::filesystem::path mirrorDir;
  std::vector<std::string> statusTexts;  // what reached Tolm as status texts
};

TEST_F(FileFaultsTest, StartOfANewDeviceMakesWholeFilesOrFailsWithItsBox) {
  int code = 0;
  sweep([] {}, [&] { code = startDevice(); },
        [&](bool) {
          if (exists(dat())) {
            const bool partialKept = [&] {
              for (const std::string& line : traceTexts())
                if (line.rfind("Couldn't remove the partial data file", 0) == 0) return true;
              return false;
            }();
            if (!partialKept) {
              EXPECT_EQ(fileBytes(dat()), Bytes(kFileBytes, 0));
            }
          }
          if (exists(mirror())) {
            EXPECT_EQ(fileBytes(mirror()).size() % kFileBytes, 0u);
          }
          if (state().primaryFile == FILE_ERROR && exists(lck())) {
            EXPECT_EQ(code, EXIT_DATA_FILE_UNUSABLE);
            EXPECT_EQ(world().messageBoxes.size(), 1u);
          }
          if (exists(lck())) {
            EXPECT_EQ(fileBytes(lck()), Bytes(4096, 0));
          }
        });
}

TEST_F(FileFaultsTest, StartOfAStoredDeviceNeverChangesItsFiles) {
  int code = 0;
  Bytes data, locks;
  sweep(
      [&] {
        storeDevice(true);
        data = fileBytes(dat());
        locks = fileBytes(lck());
      },
      [&] { code = startDevice(); },
      [&](bool) {
        EXPECT_EQ(fileBytes(dat()), data) << "the data file changed";
        EXPECT_EQ(fileBytes(mirror()), data) << "the mirror changed";
        EXPECT_EQ(fileBytes(lck()), locks) << "the lock file changed";
        if (state().primaryFile == FILE_ERROR || !state().lockTableLoaded) {
          EXPECT_EQ(code, EXIT_DATA_FILE_UNUSABLE);
          EXPECT_FALSE(world().messageBoxes.empty());
        }
      });
}

// The mirror is new, the primary file stored: a mirror that cannot be made whole is told
// to Tolm and left out, and the primary file is never touched.
TEST_F(FileFaultsTest, StartWithANewMirrorMakesItWholeOrReportsIt) {
  Bytes data;
  sweep(
      [&] {
        storeDevice(false);
        data = fileBytes(dat());
      },
      [&] { startDevice(); },
      [&](bool) {
        EXPECT_EQ(fileBytes(dat()), data);
        if (state().secondaryFile != FILE_ERROR) {
          EXPECT_EQ(fileBytes(mirror()), Bytes(kFileBytes, 0));
        }
      });
}

// Starts a stored device without faults, for the paths of a running driver.
class RunningFileFaultsTest : public FileFaultsTest {
 protected:
  void startStored() {
    storeDevice(true);
    ASSERT_EQ(startDevice(), 0);
    ASSERT_NE(state().primaryFile, FILE_ERROR);
    ASSERT_NE(state().secondaryFile, FILE_ERROR);
    before = fileBytes(dat());
    locksBefore = fileBytes(lck());
  }
  // Only `slot` may differ from the stored files; it holds `text` unless its write was
  // traced as failed. The revertive to Tolm, if any, told what the primary file holds.
  void expectOnlySlotWritten(int slot, const std::string& text) {
    for (const std::string& path : {dat(), mirror()}) {
      SCOPED_TRACE(path);
      const Bytes now = fileBytes(path);
      ASSERT_EQ(now.size(), kFileBytes) << "the file changed size";
      for (int other = 1; other <= 4096; ++other)
        if (other != slot && recordText(now, other) != recordText(before, other))
          ADD_FAILURE() << "slot " << other << " changed";
      const std::string failedLine = "Couldn't write slot " + std::to_string(slot) + " to '";
      bool failed = false;
      for (const std::string& line : traceTexts())
        if (line.rfind(failedLine, 0) == 0 &&
            line.find(path == dat() ? "DEV_005.DAT" : "mirror") != std::string::npos)
          failed = true;
      if (!failed) {
        EXPECT_EQ(recordText(now, slot), text) << "a write not reported failed is lost";
      }
    }
    for (const Received& revertive : tolm.carrying(MSG_REVERTIVE))
      EXPECT_EQ(revertive.text, "IR 005 0" + std::to_string(slot) + " '" +
                                    recordText(fileBytes(dat()), slot) + "'");
  }
  Bytes before, locksBefore;
};

TEST_F(RunningFileFaultsTest, WriteCommandChangesOnlyItsSlotAndReportsEveryFailure) {
  sweep(
      [&] {
        startStored();
        tolm.received.clear();
      },
      [] { receiveCommand("IW 5 'new text' 12"); },
      [&](bool) { expectOnlySlotWritten(12, "new text"); });
}

TEST_F(RunningFileFaultsTest, PeerWriteChangesOnlyItsSlotAndReportsEveryFailure) {
  std::string text = "peer text";
  sweep(
      [&] {
        startStored();
        tolm.received.clear();
      },
      [&] { handleOwnMessage(MSG_SLOT_WRITE, 12, reinterpret_cast<std::intptr_t>(text.data())); },
      [&](bool) { expectOnlySlotWritten(12, "peer text"); });
}

// The lock file holds its old bytes or all the new ones; the table in memory holds the new.
TEST_F(RunningFileFaultsTest, LockCommandSavesTheTableWholeOrNotAtAll) {
  sweep([&] { startStored(); }, [] { receiveCommand("IL 5 20 21 9"); },
        [&](bool) {
          Bytes saved = locksBefore;
          saved[19] = saved[20] = 9;
          const Bytes now = fileBytes(lck());
          EXPECT_TRUE(now == locksBefore || now == saved) << "a lock file mixed or cut";
          EXPECT_EQ(state().lockTable[19], 9);
          EXPECT_EQ(fileBytes(dat()), before);
        });
}

TEST_F(RunningFileFaultsTest, LogCommandLeavesTheDataAlone) {
  sweep([&] { startStored(); },
        [&] { receiveCommand(("IF 5 1 '" + (root / "studio.log").string() + "' 'line'").c_str()); },
        [&](bool) {
          EXPECT_EQ(fileBytes(dat()), before);
          EXPECT_EQ(fileBytes(lck()), locksBefore);
        });
}

TEST_F(RunningFileFaultsTest, ShutdownClosesWithoutChangingAStoredSlot) {
  sweep([&] { startStored(); }, [] { shutdownDriver(); },
        [&](bool) {
          EXPECT_EQ(fileBytes(dat()), before);
          EXPECT_EQ(fileBytes(mirror()), before);
          EXPECT_EQ(fileBytes(lck()), locksBefore);
          EXPECT_EQ(state().primaryFile, FILE_ERROR);
        });
}

// A full disk: every write fails (or is short) from the first slot write on. Each failure
// is traced with its slot; Tolm and the panel hear once per file at the first failure, and
// again with the count when writes succeed once more.
TEST_F(RunningFileFaultsTest, BurstOfFailedWritesIsToldOnceThenItsEnd) {
  for (const bool shortWrite : {false, true}) {
    SCOPED_TRACE(shortWrite ? "short writes" : "failing writes");
    restart();
    startStored();
    tolm.received.clear();
    statusTexts.clear();
    world().fileFaults.failingKinds = {FileCall::Write};
    world().fileFaults.shortWrite = shortWrite;
    for (int slot : {20, 21, 22}) receiveCommand(("IW 5 'lost' " + std::to_string(slot)).c_str());
    int failedLines = 0;
    for (const std::string& line : traceTexts())
      if (line.rfind("Couldn't write slot 2", 0) == 0) ++failedLines;
    EXPECT_EQ(failedLines, 6) << "one line per slot and file";
    ASSERT_EQ(statusTexts.size(), 2u) << "one for the primary file, one for the mirror";
    EXPECT_EQ(statusTexts[0].rfind("! Error - Pellix 5 cannot write '" + root.string() +
                                       "\\studio1\\data\\DEV_005.DAT' - ",
                                   0),
              0u)
        << statusTexts[0];
    for (const Received& revertive : tolm.carrying(MSG_REVERTIVE))
      EXPECT_EQ(revertive.text.substr(revertive.text.find('\'')),
                "'" + recordText(fileBytes(dat()), std::stoi(revertive.text.substr(7, 3))) + "'");

    world().fileFaults.failingKinds.clear();
    statusTexts.clear();
    receiveCommand("IW 5 'back' 23");
    ASSERT_EQ(statusTexts.size(), 2u);
    EXPECT_NE(statusTexts[0].find("again - 3 writes failed before"), std::string::npos)
        << statusTexts[0];
    EXPECT_EQ(recordText(fileBytes(dat()), 23), "back");
    const auto& fileList = world().lists[IDC_FILE_LIST];
    EXPECT_EQ(std::count_if(fileList.begin(), fileList.end(),
                            [](const std::string& line) {
                              return line.find("Pellix 5") != std::string::npos;
                            }),
              4);
  }
}

// A disk too full for a new data file: the start fails with its box and exit code 4, and
// the partial file the driver made is gone.
TEST_F(FileFaultsTest, NewDataFileOnAFullDiskFailsTheStartAndLeavesNoPartialFile) {
  for (const bool shortWrite : {false, true}) {
    SCOPED_TRACE(shortWrite ? "short write" : "failing write");
    restart();
    world().fileFaults.failingKinds = {FileCall::Write};
    world().fileFaults.shortWrite = shortWrite;
    EXPECT_EQ(startDevice(), EXIT_DATA_FILE_UNUSABLE);
    ASSERT_EQ(world().messageBoxes.size(), 1u);
    EXPECT_EQ(world().messageBoxes[0].text.rfind("Unable to create or open primary data file", 0),
              0u);
    EXPECT_FALSE(exists(dat())) << "a partial data file was left";
    EXPECT_FALSE(exists(mirror())) << "a partial mirror was left";
  }
}

// A file that exists but cannot be opened (another program holds it) fails the start and is
// never emptied; the same for the lock file, whose clearing would wipe the stored locks.
TEST_F(FileFaultsTest, StoredFileThatCannotBeOpenedFailsTheStartUntouched) {
  {
    restart();
    storeDevice(true);
    const Bytes data = fileBytes(dat()), locks = fileBytes(lck());
    world().fileFaults.failingKinds = {FileCall::Open};
    EXPECT_EQ(startDevice(), EXIT_DATA_FILE_UNUSABLE);
    EXPECT_FALSE(world().messageBoxes.empty());
    EXPECT_EQ(fileBytes(dat()), data);
    EXPECT_EQ(fileBytes(lck()), locks);
    EXPECT_EQ(fileBytes(mirror()), data);
  }
}

// A close request while a failed start's box is open ends the driver inside the box; the
// start's exit code stands.
TEST_F(FileFaultsTest, CloseRequestDuringAFailedStartsBoxKeepsItsCode) {
  struct Case {
    const char* name;
    std::function<void()> scene;
    int exitCode;
  } cases[] = {
      {"no Tolm", [this] { world().removeWindow(tolm.window); }, EXIT_TOLM_NOT_FOUND},
      {"refused", [this] { tolm.registerResult = TOLM_REGISTER_ALREADY_REGISTERED; },
       EXIT_REGISTRATION_REFUSED},
      {"no data folder", [this] { std::filesystem::remove_all(dataDir); }, EXIT_DATA_FILE_UNUSABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    c.scene();
    world().onMessageBox = [](const MessageBoxShown&) {
      mainWindowProc(state().mainWindow, MSG_CLOSE_DRIVER, 0, 0);
    };
    EXPECT_EQ(startDevice(), c.exitCode);
    EXPECT_EQ(world().quitCode, c.exitCode);
  }
}

// After the shutdown closed the files a lock command changes and saves nothing.
TEST_F(RunningFileFaultsTest, LockCommandAfterTheShutdownChangesNothing) {
  restart();
  startStored();
  shutdownDriver();
  const Bytes locks = fileBytes(lck());
  receiveCommand("IL 5 1 10 3");
  EXPECT_EQ(state().lockTable[0], 0);
  EXPECT_EQ(fileBytes(lck()), locks);
}

}  // namespace
}  // namespace pellix::testing
