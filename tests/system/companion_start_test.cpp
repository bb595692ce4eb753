// System tests of trelmo.exe's start by the drivers: whatever holds trelmo's instance mutex
// when a driver starts (a second instance in its short life, an instance that is ending, a
// program that opened it), and however many drivers start at once, exactly one trelmo.exe
// serves once the drivers run, and it answers for every driver's device.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/driver_test.h"
#include "trelmolib.h"

namespace pellix::systest {
namespace {

class CompanionStart : public DriverTest {
 protected:
  // No trelmo.exe of an earlier test: the drivers here start the one that serves.
  void SetUp() override { endProcesses(processesNamed("trelmo.exe")); }

  static HWND trelmoWindow() { return FindWindowA(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE); }

  // The driver's window once its start is done and its message loop runs (trelmo.exe is
  // started, or not, just before the loop).
  static HWND runningWindow(const DriverProcess& process) {
    const HWND window = waitForDriverWindow(process.processId());
    if (window == nullptr || !sendBounded(window, MSG_GET_MODE, 0, 0)) return nullptr;
    return window;
  }

  // Once the instances that lost have ended: one trelmo.exe, whose window answers for each
  // driver's device with the driver's window.
  static void expectOneTrelmoServes(const std::vector<std::pair<int, HWND>>& drivers) {
    HWND keeper = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (keeper = trelmoWindow()) != nullptr; }))
        << "no trelmo.exe serves\n"
        << describeDesktop();
    EXPECT_TRUE(waitUntil([] { return processesNamed("trelmo.exe").size() == 1; }))
        << processesNamed("trelmo.exe").size() << " trelmo.exe run";
    for (const auto& [device, window] : drivers)
      EXPECT_EQ(sendBounded(keeper, TRELMO_LOOKUP, device, 0), reinterpret_cast<LRESULT>(window))
          << "device " << device;
  }
};

// How another thread of this process holds trelmo's instance mutex while the driver starts.
enum class Hold {
  Opened,     // without owning it: a second instance in its short life, or a program
  Released,   // owned, let go of once the driver has started a trelmo.exe: an ending instance
  Abandoned,  // owned, and the owner ends without letting go: a killed instance
};

// The holding thread: it takes the mutex at once and keeps it until told to let go (or to
// end without), at the latest when the object goes. The handle stays open throughout.
class MutexHolder {
 public:
  explicit MutexHolder(Hold hold)
      : taken_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        letGo_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, hold] {
          mutex_ = CreateMutexA(nullptr, hold != Hold::Opened, TRELMO_INSTANCE_MUTEX);
          SetEvent(taken_);
          WaitForSingleObject(letGo_, static_cast<DWORD>(WAIT_LIMIT.count()));
          if (hold == Hold::Released) ReleaseMutex(mutex_);
        }) {
    WaitForSingleObject(taken_, static_cast<DWORD>(WAIT_LIMIT.count()));
  }
  ~MutexHolder() {
    letGo();
    if (mutex_) CloseHandle(mutex_);
    CloseHandle(taken_);
    CloseHandle(letGo_);
  }
  bool holds() const { return mutex_ != nullptr; }
  void letGo() {
    SetEvent(letGo_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  HANDLE mutex_ = nullptr;
  HANDLE taken_;
  HANDLE letGo_;
  std::thread thread_;
};

struct Holder {
  const char* name;
  Hold hold;
};

void PrintTo(const Holder& c, std::ostream* out) { *out << c.name; }

class CompanionStartMutexHeld : public CompanionStart,
                                public ::testing::WithParamInterface<Holder> {};

TEST_P(CompanionStartMutexHeld, DriverStartsTheTrelmoThatServes) {
  MutexHolder holder(GetParam().hold);
  ASSERT_TRUE(holder.holds());
  startDriver();
  ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
  const HWND window = runningWindow(*driver);
  ASSERT_TRUE(window) << "the driver does not answer";
  if (GetParam().hold != Hold::Opened) {
    waitUntil([] { return !processesNamed("trelmo.exe").empty(); });
    holder.letGo();
  }
  expectOneTrelmoServes({{DEVICE, window}});
}

INSTANTIATE_TEST_SUITE_P(, CompanionStartMutexHeld,
                         ::testing::Values(Holder{"OpenedByAnother", Hold::Opened},
                                           Holder{"OwnedByAnEndingInstance", Hold::Released},
                                           Holder{"OwnedByAKilledInstance", Hold::Abandoned}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three drivers start at once with no trelmo.exe: each may start one, and one serves.
TEST_F(CompanionStart, SeveralDriversAtOnceLeaveOneTrelmoForAll) {
  const int devices[] = {DEVICE, DEVICE + 1, DEVICE + 2};
  std::vector<std::unique_ptr<FakeTolm>> tolms;
  std::vector<std::unique_ptr<DriverProcess>> drivers;
  for (int device : devices) {
    tolms.push_back(std::make_unique<FakeTolm>());
    ProcessLaunch launch;
    launch.arguments = std::to_string(device);
    launch.environment = {{"CC_ROOT", root.path()}, {"CC_SYSTEM", root.system()}};
    launch.workingDirectory = root.path();
    launch.onCreated = [tolm = tolms.back().get()](DWORD processId, HANDLE process) {
      tolm->serve(processId, process);
    };
    drivers.push_back(std::make_unique<DriverProcess>(std::move(launch)));
    ASSERT_TRUE(drivers.back()->started()) << drivers.back()->startError();
  }
  std::vector<std::pair<int, HWND>> windows;
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const HWND window = runningWindow(*drivers[i]);
    ASSERT_TRUE(window) << "device " << devices[i] << " does not answer";
    windows.emplace_back(devices[i], window);
  }
  expectOneTrelmoServes(windows);
  drivers.clear();  // ends the drivers and trelmo.exe before their Tolms go
}

}  // namespace
}  // namespace pellix::systest
