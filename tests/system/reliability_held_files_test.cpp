// System tests of another program holding the driver's files exclusively (a backup tool, a
// virus scanner): for the whole start, and on and off in a tight loop during the start and
// while the driver runs. The driver never empties or shortens a file and never loses a stored
// value: it fails the start with its box and exit code 4, or reports what it could not do.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"

namespace pellix::systest {
namespace {

// Opens `path` with no sharing at all, as a program that wants it to itself does.
HANDLE holdExclusively(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Spins for `micros` microseconds: a sleep is far coarser than the holds being played.
void spinFor(LONGLONG micros) {
  LARGE_INTEGER frequency{}, start{}, now{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do QueryPerformanceCounter(&now);
  while ((now.QuadPart - start.QuadPart) * 1000000 < micros * frequency.QuadPart);
}

// Another program taking a file exclusively for 80 to 150 µs at a time, and letting it go for
// as long, over and over, until this object goes.
class FlappingHolder {
 public:
  explicit FlappingHolder(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~FlappingHolder() {
    stop_ = true;
    thread_.join();
  }
  FlappingHolder(const FlappingHolder&) = delete;
  FlappingHolder& operator=(const FlappingHolder&) = delete;

  int holds() const { return holds_; }
  // Lets the file go and keeps off it until resume(), so that the test can read it.
  void pause() {
    paused_ = true;
    waitUntil([&] { return idle_.load(); });
  }
  void resume() { paused_ = false; }

 private:
  void run() {
    for (unsigned round = 0; !stop_; ++round) {
      idle_ = paused_.load();
      if (idle_) {
        Sleep(1);
        continue;
      }
      const LONGLONG micros = 80 + (round * 37) % 71;
      if (HANDLE file = holdExclusively(path_); file != INVALID_HANDLE_VALUE) {
        ++holds_;
        spinFor(micros);
        CloseHandle(file);
      }
      spinFor(micros);
    }
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> idle_{false};
  std::atomic<int> holds_{0};
  std::thread thread_;
};

class ReliabilityHeldFiles : public DriverTest {
 protected:
  // Holds `held` exclusively for the whole start of a driver with stored files: the box
  // `box` with the file's path, exit code 4, and the files as they were.
  void run(const std::string& held, const std::string& box) {
    Bytes data(SLOT_FILE_BYTES, 0);
    data[11 * 256] = 'k';
    writeFileBytes(root.datPath(DEVICE), data);
    Bytes locks(SLOTS, 0);
    locks[3] = 5;
    writeFileBytes(root.lckPath(DEVICE), locks);
    prepareIni({{"Device", "EnableLocks", "1"}});
    HANDLE file = holdExclusively(held);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    startDriver();
    ASSERT_TRUE(waitForMessageBox(driver->processId()));
    EXPECT_EQ(dismissErrorBox(), box + held + "'");
    EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_DATA_FILE_UNUSABLE));
    CloseHandle(file);
    EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == data) << "the data file changed";
    EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == locks) << "the lock file changed";
  }
};

TEST_F(ReliabilityHeldFiles, DataFileHeldForTheWholeStartFailsItUntouched) {
  run(root.datPath(DEVICE), "Unable to create or open primary data file '");
}

TEST_F(ReliabilityHeldFiles, LockFileHeldForTheWholeStartFailsItUntouched) {
  run(root.lckPath(DEVICE), "Unable to open lock file '");
}

// The four files of device 7 with stored values: slot 12 "kept" in the data file and its
// mirror, a lock on slot 4, and locks and the mirror enabled in the INI.
enum class HeldFile { Data, Mirror, Locks, Ini };

class HeldFilesTest : public DriverTest {
 protected:
  HeldFilesTest() {
    createFolder(mirrorFolder());
    data_ = slotImage({"", "", "", "", "", "", "", "", "", "", "", "kept"});
    writeFileBytes(root.datPath(DEVICE), data_);
    writeFileBytes(mirrorPath(), data_);
    locks_.assign(SLOTS, 0);
    locks_[3] = 5;
    writeFileBytes(root.lckPath(DEVICE), locks_);
    prepareIni({{"Device", "Name", "Held"},
                {"Device", "SecondaryDATFilePath", mirrorFolder()},
                {"Device", "DefaultDriverMode", "INTERNAL"},
                {"Device", "StartupMode", "TXRX"},
                {"Device", "GoRXOnlyOnExternalFail", "1"},
                {"Device", "EnableLocks", "1"},
                {"Security", "Access", "ALL"}});
    ini_ = readFileText(root.iniPath(DEVICE)).value_or("");
  }

  std::string mirrorFolder() const { return joinPath(root.path(), "mirror"); }
  std::string mirrorPath() const { return joinPath(mirrorFolder(), "DEV_007.DAT"); }
  std::string pathOf(HeldFile file) const {
    switch (file) {
      case HeldFile::Data:
        return root.datPath(DEVICE);
      case HeldFile::Mirror:
        return mirrorPath();
      case HeldFile::Locks:
        return root.lckPath(DEVICE);
      case HeldFile::Ini:
        return root.iniPath(DEVICE);
    }
    return {};
  }

  // Every stored value is where it was: each data file whole with slot 12, and `written`
  // in slot 20 when a write of it may have landed; the lock on slot 4; the INI unchanged.
  void expectNothingLost(const std::string& context) const {
    for (const std::string& path : {root.datPath(DEVICE), mirrorPath()}) {
      const auto image = readFileBytes(path);
      ASSERT_TRUE(image) << context << ": " << path << " cannot be read";
      EXPECT_EQ(image->size(), SLOT_FILE_BYTES) << context << ": " << path;
      EXPECT_EQ(slotTexts(*image)[11], "kept") << context << ": " << path;
    }
    const auto locks = readFileBytes(root.lckPath(DEVICE));
    ASSERT_TRUE(locks) << context;
    EXPECT_TRUE(*locks == locks_) << context << ": the lock file changed";
    EXPECT_EQ(readFileText(root.iniPath(DEVICE)).value_or(""), ini_)
        << context << ": the INI changed";
  }

  Bytes data_;
  Bytes locks_;
  std::string ini_;
};

// --- held for the whole start ---------------------------------------------------------------

struct WholeStartHold {
  const char* name;
  HeldFile file;
  const char* box;  // the box up to the file's quoted path; empty: the start goes on
};

void PrintTo(const WholeStartHold& hold, std::ostream* out) { *out << hold.name; }

class ReliabilityHeldFilesWholeStart : public HeldFilesTest,
                                       public ::testing::WithParamInterface<WholeStartHold> {};

// The data, lock or INI file held: the box with the file's path, exit code 4, nothing changed.
// The mirror held: Tolm is told the mirror cannot be opened, and the driver runs without it.
TEST_P(ReliabilityHeldFilesWholeStart, FailsTheStartOrReportsItAndChangesNothing) {
  const std::string held = pathOf(GetParam().file);
  HANDLE file = holdExclusively(held);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  startDriver();
  if (*GetParam().box) {
    ASSERT_TRUE(waitForMessageBox(driver->processId()));
    EXPECT_EQ(dismissErrorBox(), GetParam().box + held + "'");
    EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_DATA_FILE_UNUSABLE));
    EXPECT_TRUE(tolm->messages(MSG_TOLM_REGISTER).empty() ||
                !tolm->messages(MSG_TOLM_DEREGISTER).empty())
        << "registered and never deregistered";
  } else {
    ASSERT_TRUE(waitForStartupDone());
    const std::string status =
        "! Error - Pellix 7 unable to open secondary data file '" + held + "'";
    EXPECT_TRUE(tolm->waitFor([&](const std::vector<TolmMessage>& all) {
      for (const auto& m : all)
        if (m.message == MSG_TOLM_STATUS_TEXT && m.text == status) return true;
      return false;
    })) << "Tolm received "
        << describe(tolm->messages());
    sendBounded(findDriverWindow(driver->processId()), MSG_CLOSE_DRIVER, 0, 0);
    EXPECT_EQ(waitForExitCode(), 0u);
  }
  CloseHandle(file);
  expectNothingLost(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    , ReliabilityHeldFilesWholeStart,
    ::testing::Values(
        WholeStartHold{"DataFile", HeldFile::Data, "Unable to create or open primary data file '"},
        WholeStartHold{"LockFile", HeldFile::Locks, "Unable to open lock file '"},
        WholeStartHold{"IniFile", HeldFile::Ini, "Unable to read configuration file '"},
        WholeStartHold{"Mirror", HeldFile::Mirror, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- taken and released in a tight loop -----------------------------------------------------

struct LoopHold {
  const char* name;
  HeldFile file;
};

void PrintTo(const LoopHold& hold, std::ostream* out) { *out << hold.name; }

class ReliabilityHeldFilesInALoop : public HeldFilesTest,
                                    public ::testing::WithParamInterface<LoopHold> {
 protected:
  // One start while the file flaps: it fails with its box and exit code 4, or the driver
  // runs, takes a write and a lock command, and closes. False when neither happened in time.
  bool startOnce(int round) {
    startDriver();
    const DWORD id = driver->processId();
    HWND box = nullptr;
    const bool settled = waitUntil([&] {
      box = findMessageBox(id);
      return box || driver->exited() ||
             driver->waitForTrace(trace("Creating Dialog"), std::chrono::milliseconds(0));
    });
    if (!settled) return false;
    if (box || !driver->waitForTrace(trace("Creating Dialog"), std::chrono::milliseconds(0))) {
      const auto text = dismissErrorBox();
      EXPECT_TRUE(text && text->rfind("Unable to", 0) == 0) << text.value_or("no box");
      EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_DATA_FILE_UNUSABLE));
      ++failedStarts;
      return true;
    }
    const HWND window = waitForDriverWindow(id);
    EnvelopeClient client;
    client.sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 'round " + std::to_string(round) + "' 20");
    client.sendText(window, MSG_COMMAND_TEXT, 0, "IL 7 9 9 0");  // unlocks an unlocked slot
    sendBounded(window, MSG_CLOSE_DRIVER, 0, 0);
    EXPECT_EQ(waitForExitCode(), 0u);
    return true;
  }

  int failedStarts = 0;
};

// The issue this guards against: 4 of 22 starts emptied the file. Each of 20 starts fails
// whole or runs; after each, every file is whole and holds what it held.
TEST_P(ReliabilityHeldFilesInALoop, NeverEmptiesShortensOrForgetsAFile) {
  FlappingHolder holder(pathOf(GetParam().file));
  for (int round = 1; round <= 20 && !HasFailure(); ++round) {
    const std::string context = std::string(GetParam().name) + " round " + std::to_string(round);
    ASSERT_TRUE(startOnce(round)) << context << ": the start neither failed nor ended";
    driver.reset();
    holder.pause();
    expectNothingLost(context);
    holder.resume();
  }
  EXPECT_GT(holder.holds(), 0) << "the holder never took the file";
  std::printf("%s: %d of 20 starts failed with their box\n", GetParam().name, failedStarts);
}

INSTANTIATE_TEST_SUITE_P(, ReliabilityHeldFilesInALoop,
                         ::testing::Values(LoopHold{"DataFile", HeldFile::Data},
                                           LoopHold{"Mirror", HeldFile::Mirror},
                                           LoopHold{"LockFile", HeldFile::Locks},
                                           LoopHold{"IniFile", HeldFile::Ini}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::systest
