// System tests of the shared device table (trelmolib.dll, trelmo.exe) against other processes
// of the same user, which can write its memory and hold its lock: a second driver for a
// device that is already served, entries that name the wrong window, a table that someone
// filled, and a writer that races the drivers, trelmo.exe and pellixctl.exe. Throughout, the
// tools reach the driver of the device they name or say why not, and nobody is left stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/tool_run.h"
#include "info_table.h"

namespace pellix::systest {
namespace {

constexpr char PELLIXCTL[] = "pellixctl.exe";
constexpr int OTHER_DEVICE = 8;

// The table as any process of the user can open it, its lock, and trelmolib.dll's lookup.
class DeviceTable {
 public:
  DeviceTable() {
    library_ = LoadLibraryA("trelmolib.dll");  // also keeps the table alive
    if (library_ != nullptr)
      lookup_ = reinterpret_cast<HWND(__cdecl*)(int)>(
          reinterpret_cast<void (*)()>(GetProcAddress(library_, "getInfoHwnd")));
    mapping_ = OpenFileMappingA(FILE_MAP_WRITE, FALSE, TRELMO_TABLE_NAME);
    if (mapping_ != nullptr)
      table_ =
          static_cast<InfoTable*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(InfoTable)));
    lock_ = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, TRELMO_TABLE_LOCK_NAME);
    if (table_ != nullptr) saved_ = *table_;
  }
  // Puts back what other tests' processes had in it.
  ~DeviceTable() {
    if (table_ != nullptr) {
      const bool locked = takeLock(static_cast<DWORD>(WAIT_LIMIT.count()));
      *table_ = saved_;
      if (locked) ReleaseMutex(lock_);
      UnmapViewOfFile(table_);
    }
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (lock_ != nullptr) CloseHandle(lock_);
    if (library_ != nullptr) FreeLibrary(library_);
  }
  bool ok() const { return lookup_ != nullptr && table_ != nullptr && lock_ != nullptr; }
  InfoTable& raw() { return *table_; }
  HWND lookup(int device) const { return lookup_(device); }

  // Under the lock, as a careful writer would: replaces every entry of `device` by one that
  // names `window` of process `processId` (or adds it).
  void forge(int device, HWND window, DWORD processId) {
    const bool locked = takeLock(static_cast<DWORD>(WAIT_LIMIT.count()));
    InfoTable& table = *table_;
    if (table.magic != TRELMO_TABLE_MAGIC || table.count > TRELMO_TABLE_CAPACITY) {
      table = InfoTable{};  // a new mapping: set up as its first writer would
      table.magic = TRELMO_TABLE_MAGIC;
      table.version = TRELMO_TABLE_VERSION;
      table.capacity = TRELMO_TABLE_CAPACITY;
    }
    bool found = false;
    for (uint32_t i = 0; i < table.count && i < TRELMO_TABLE_CAPACITY; ++i) {
      if (table.entries[i].device != device) continue;
      table.entries[i] = {device, processId, packed(window)};
      found = true;
    }
    if (!found && table.count < TRELMO_TABLE_CAPACITY)
      table.entries[table.count++] = {device, processId, packed(window)};
    if (locked) ReleaseMutex(lock_);
  }
  // The lock can be had at once, and nobody died holding it.
  bool lockIsFree() {
    const DWORD waited = WaitForSingleObject(lock_, 1000);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(lock_);
    return waited == WAIT_OBJECT_0;
  }
  static uint64_t packed(HWND window) {
    return static_cast<uint64_t>(
        static_cast<int64_t>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(window))));
  }

 private:
  bool takeLock(DWORD limitMs) {
    const DWORD waited = WaitForSingleObject(lock_, limitMs);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }

  HMODULE library_ = nullptr;
  HWND(__cdecl* lookup_)(int) = nullptr;
  HANDLE mapping_ = nullptr;
  HANDLE lock_ = nullptr;
  InfoTable* table_ = nullptr;
  InfoTable saved_{};
};

// A window of this process that is nobody's driver. Message-only: this thread does not pump,
// and a top-level window would hold up the driver's broadcasts.
HWND plainWindow(const char* title) {
  return CreateWindowExA(0, "STATIC", title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                         nullptr);
}

// Calls `step` with a growing round number, over and over on a thread of its own, until it
// goes: another process writing the table.
class Meddler {
 public:
  explicit Meddler(std::function<void(uint32_t)> step)
      : thread_([this, step] {
          for (uint32_t round = 0; !stop_; ++round) step(round);
        }) {}
  ~Meddler() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

class CompanionTable : public DriverTest {
 protected:
  void TearDown() override {
    if (other && HasFailure())
      std::printf("trace of the other driver:\n%s", describe(other->traceLines()).c_str());
    other.reset();
    DriverTest::TearDown();
  }

  // The driver of `device` under its own fake Tolm (answering with `registerAnswer`).
  void startOther(int device, LRESULT registerAnswer = TOLM_REGISTER_OK) {
    otherTolm.emplace(TolmOptions{.registerAnswer = registerAnswer});
    ProcessLaunch launch;
    launch.arguments = std::to_string(device);
    launch.environment = {{"CC_ROOT", root.path()}, {"CC_SYSTEM", root.system()}};
    launch.workingDirectory = root.path();
    launch.onCreated = [this](DWORD processId, HANDLE process) {
      otherTolm->serve(processId, process);
    };
    other = std::make_unique<DriverProcess>(std::move(launch));
    ASSERT_TRUE(other->started()) << other->startError();
  }

  ToolResult ctl(const std::vector<std::string>& arguments) {
    return runTool(PELLIXCTL, arguments, root.path());
  }

  // The driver's main window once its start is done.
  HWND startAndFindDriver() {
    startDriver();
    if (!waitForStartupDone()) return nullptr;
    return waitForDriverWindow(driver->processId());
  }

  // Two runs of the driver: each starts, takes writes and reads from pellixctl while
  // trelmo.exe purges, and ends on pellixctl's close request.
  void runDriversAndToolsTwice() {
    int slot = 100;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE("driver run " + std::to_string(run + 1));
      const HWND window = startAndFindDriver();
      ASSERT_TRUE(window) << "the driver did not start";
      HWND keeper = nullptr;  // started by the driver at the end of its start
      waitUntil([&] { return (keeper = FindWindowA("Trelmo", "trelmo")) != nullptr; });
      for (int round = 0; round < 3; ++round, ++slot) {
        for (int i = 0; i < 5 && keeper; ++i) sendBounded(keeper, WM_TIMER, 1, 0);
        const std::string text = "race " + std::to_string(slot);
        const ToolResult write = ctl({"write", "7", std::to_string(slot), text});
        ASSERT_TRUE(write.exitCode.has_value()) << describe(write);
        if (*write.exitCode != 0) {
          EXPECT_FALSE(write.err.empty()) << "refused without a reason";
          continue;
        }
        const ToolResult read = ctl({"read", "7", std::to_string(slot)});
        ASSERT_TRUE(read.exitCode.has_value()) << describe(read);
        if (*read.exitCode == 0)
          EXPECT_EQ(read.out, text + "\n") << "read from another window";
        else
          EXPECT_FALSE(read.err.empty()) << "refused without a reason";
      }
      EXPECT_TRUE(keeper && IsWindow(keeper)) << "trelmo.exe died";
      EXPECT_FALSE(driver->exited()) << "the driver died";
      const ToolResult close = ctl({"close", "7"});
      EXPECT_EQ(close.exitCode, 0u) << describe(close);
      EXPECT_EQ(waitForExitCode(), 0u);
      EXPECT_FALSE(driver->crashCode());
      // Its trelmo.exe ends with it (the test's job), before the next driver starts its own.
      driver.reset();
      waitUntil([&] { return !IsWindow(keeper); });
    }
  }

  DeviceTable table;
  std::optional<FakeTolm> otherTolm;
  std::unique_ptr<DriverProcess> other;
};

// A second driver for a device that is served already (Tolm refuses it) neither takes the
// entry while it runs nor clears it when it ends.
TEST_F(CompanionTable, RefusedSecondDriverLeavesTheServingDriversEntry) {
  ASSERT_TRUE(table.ok());
  const HWND serving = startAndFindDriver();
  ASSERT_TRUE(serving);
  ASSERT_TRUE(waitUntil([&] { return table.lookup(DEVICE) == serving; }));

  startOther(DEVICE, TOLM_REGISTER_ALREADY_REGISTERED);
  const HWND box = waitForMessageBox(other->processId());
  ASSERT_TRUE(box) << "the second driver showed no refusal";
  EXPECT_EQ(table.lookup(DEVICE), serving) << "the second driver took the entry";
  EXPECT_TRUE(dismissMessageBox(box));
  ASSERT_TRUE(other->waitForExit());
  EXPECT_TRUE(other->waitForTrace([](const std::string& line) {
    return startsWith(line, "trelmolib: device 7 is served by window ");
  })) << "the refused entry was not traced";

  EXPECT_EQ(table.lookup(DEVICE), serving) << "the second driver's end cleared the entry";
  EXPECT_EQ(ctl({"read", "7", "1"}).exitCode, 0u);
}

// Entries that name a window which is not the device's driver: another process's own window,
// and the driver of another device. The tools go to the driver of the device they name, and
// say that they did not take the table's word.
TEST_F(CompanionTable, ToolsDriveOnlyTheDriverOfTheDeviceTheyName) {
  ASSERT_TRUE(table.ok());
  const HWND seven = startAndFindDriver();
  ASSERT_TRUE(seven);
  startOther(OTHER_DEVICE);
  ASSERT_TRUE(other->waitForTrace(trace("Creating Dialog")));
  const HWND eight = waitForDriverWindow(other->processId());
  ASSERT_TRUE(eight);
  const HWND stranger = plainWindow("stranger");
  ASSERT_TRUE(stranger);

  struct Forgery {
    const char* name;
    HWND window;
    DWORD processId;
  };
  const Forgery forgeries[] = {{"a stranger's window", stranger, GetCurrentProcessId()},
                               {"device 8's driver", eight, other->processId()}};
  int slot = 20;
  for (const Forgery& forgery : forgeries) {
    SCOPED_TRACE(forgery.name);
    table.forge(DEVICE, forgery.window, forgery.processId);
    const std::string text = "forged " + std::to_string(slot);
    const ToolResult write = ctl({"write", "7", std::to_string(slot), text});
    EXPECT_EQ(write.exitCode, 0u) << describe(write);
    EXPECT_NE(write.err.find("not its driver"), std::string::npos) << write.err;
    const ToolResult read = ctl({"read", "7", std::to_string(slot)});
    EXPECT_EQ(read.exitCode, 0u) << describe(read);
    EXPECT_EQ(read.out, text + "\n");
    ++slot;
  }
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 2u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 020 'forged 20'");
  EXPECT_EQ(revertives[1].text, "IR 007 021 'forged 21'");
  EXPECT_TRUE(envelopesOf(*otherTolm, MSG_REVERTIVE).empty()) << "device 8 got a write";

  // The mode and the close request reach device 7 only.
  EXPECT_EQ(ctl({"mode", "7", "1"}).out, "1\n");
  EXPECT_EQ(ctl({"mode", "8"}).out, "2\n");
  EXPECT_EQ(ctl({"close", "7"}).exitCode, 0u);
  EXPECT_EQ(waitForExitCode(), 0u);
  EXPECT_FALSE(other->exited()) << "the close request reached device 8";
  DestroyWindow(stranger);
}

// A table that someone filled with entries of live windows refuses the driver's entry and
// says so on the driver's trace; the driver runs on and the tools find it by its title.
TEST_F(CompanionTable, FullTableRefusesTheEntryAndTheToolsFindTheDriverByTitle) {
  ASSERT_TRUE(table.ok());
  const HWND filler = plainWindow("filler");
  ASSERT_TRUE(filler);
  for (int i = 0; i < static_cast<int>(TRELMO_TABLE_CAPACITY); ++i)
    table.forge(30000 + i, filler, GetCurrentProcessId());
  ASSERT_EQ(table.raw().count, TRELMO_TABLE_CAPACITY);

  ASSERT_TRUE(startAndFindDriver());
  EXPECT_TRUE(
      driver->waitForTrace("trelmolib: the device table is full; device 7 is not recorded\n"));
  EXPECT_EQ(table.lookup(DEVICE), nullptr);
  const ToolResult read = ctl({"read", "7", "1"});
  EXPECT_EQ(read.exitCode, 0u) << describe(read);
  EXPECT_EQ(read.err, "");
  DestroyWindow(filler);
}

// Another process fills the table with dead windows and, without the lock, flips `count`
// between full, empty and absurd, and names other windows for device 7, while a driver starts
// and stops twice, trelmo.exe purges and pellixctl writes and reads. Every process lives
// through it, every command reaches device 7's driver or is refused with a reason, the lock
// is free afterwards, and the next driver gets its entry.
TEST_F(CompanionTable, RacingWriterHarmsNoDriverKeeperOrTool) {
  ASSERT_TRUE(table.ok());
  const HWND stranger = plainWindow("stranger");
  ASSERT_TRUE(stranger);
  std::vector<uint64_t> dead;
  for (int i = 0; i < 8; ++i) {
    HWND gone = plainWindow("gone");
    dead.push_back(DeviceTable::packed(gone));
    DestroyWindow(gone);
  }
  InfoTable& raw = table.raw();
  raw.magic = TRELMO_TABLE_MAGIC;
  raw.version = TRELMO_TABLE_VERSION;
  raw.capacity = TRELMO_TABLE_CAPACITY;
  for (uint32_t i = 0; i < TRELMO_TABLE_CAPACITY; ++i)
    raw.entries[i] = {static_cast<int32_t>(40000 + i), 0x7FFFFFF0u, dead[i % dead.size()]};
  raw.count = TRELMO_TABLE_CAPACITY;

  {
    Meddler meddler([&](uint32_t round) {
      volatile uint32_t* count = &raw.count;
      *count = round % 2 == 0 ? TRELMO_TABLE_CAPACITY : 0;
      if (round % 64 == 0) *count = 0xFFFFFFFFu;
      if (round % 1024 == 0) {
        volatile InfoTableEntry* first = &raw.entries[0];
        first->device = DEVICE;
        first->processId = GetCurrentProcessId();
        first->window = DeviceTable::packed(stranger);
      }
    });
    runDriversAndToolsTwice();
  }

  EXPECT_TRUE(table.lockIsFree()) << "somebody kept the table's lock";
  DestroyWindow(stranger);  // a live window that names device 7 would keep the entry
  const HWND last = startAndFindDriver();
  ASSERT_TRUE(last);
  EXPECT_TRUE(waitUntil([&] { return table.lookup(DEVICE) == last; }))
      << "the next driver got no entry";
}

}  // namespace
}  // namespace pellix::systest
