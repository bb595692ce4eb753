// The fleet watch (pellixwatch.exe) between real processes: the watch, its drivers and a
// tolm-sim playing Tolm. Each row of the table is one incident of a machine room, with the
// watch's settings it needs; the watch is judged by what Tolm received, by its log and by
// `pellixwatch status`, whose exit code is 1 exactly while a device does not serve.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/cc_root.h"
#include "harness/reliability_support.h"
#include "harness/small_volume.h"
#include "harness/tool_run.h"
#include "harness/window_thread.h"

namespace pellix::systest {
namespace {

// Generous for several cold driver starts under Wine on a busy machine; reached only on failure.
constexpr std::chrono::seconds FLEET_LIMIT{90};

// Short times, so that each incident plays out in seconds. An incident's own settings come
// before these, and the first of two equal keys counts.
constexpr char BASE_SETTINGS[] =
    "BackoffFirstMs=200\r\nBackoffMaxMs=1000\r\nGiveUpFailures=3\r\nGiveUpMinutes=10\r\n"
    "ProbePeriodMs=200\r\nHangMs=4000\r\nBoxCloseMs=300\r\nStartAtOnce=4\r\n";

class WatchFleet {
 public:
  // "{log}" in the settings stands for logFolder, a folder of its own on the small volume.
  WatchFleet(const std::string& devices, std::string settings,
             const std::vector<std::string>& tolmArguments, const std::string& volume = "")
      : environment_(root.path(), root.system()) {
    root.createStandardFolders();
    const std::size_t at = settings.find("{log}");
    if (at != std::string::npos) {
      logFolder = joinPath(volume, "watch-log-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(GetTickCount64()));
      settings.replace(at, 5, logFolder);
    }
    writeFileText(joinPath(root.configDir(), "PELLIXWATCH.INI"),
                  "[Watch]\r\nDevices=" + devices + "\r\n" + settings + BASE_SETTINGS);
    startTolm(tolmArguments);
  }
  // The log folder on the small volume goes with the fleet, leaving the space to the next.
  ~WatchFleet() {
    if (logFolder.empty()) return;
    if (watch) watch->terminate();
    for (const char* name : {"pellixwatch.log", "pellixwatch.log.1"})
      DeleteFileA(joinPath(logFolder, name).c_str());
    RemoveDirectoryA(logFolder.c_str());
  }

  void startTolm(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--serve", "--timeout", "300"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    tolm = std::make_unique<ChildProcess>("tolm-sim.exe", all, root.path());
    ASSERT_TRUE(tolm->waitForOut([](const std::string& out) { return out.rfind("ready", 0) == 0; }))
        << tolm->err();
  }

  void startWatch() {
    watch =
        std::make_unique<ChildProcess>("pellixwatch.exe", std::vector<std::string>{}, root.path());
    ASSERT_TRUE(watch->waitForOut([](const std::string& out) {
      return out.find("watching devices") != std::string::npos;
    })) << watch->out()
        << watch->err();
  }

  std::string logPath() const {
    if (!logFolder.empty()) return joinPath(logFolder, "pellixwatch.log");
    return joinPath(joinPath(root.path(), root.system()), "log\\pellixwatch.log");
  }
  std::string log() const { return readFileText(logPath()).value_or(""); }
  bool waitForLog(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit = FLEET_LIMIT) const {
    return waitUntil([&] { return done(log()); }, limit);
  }
  bool waitForLogText(const std::string& text,
                      std::chrono::milliseconds limit = FLEET_LIMIT) const {
    return waitForLog([&](const std::string& log) { return log.find(text) != std::string::npos; },
                      limit);
  }
  // Tolm accepted the device's registration at least `times` times.
  bool waitForRegistrations(int device, std::size_t times) const {
    const std::string accepted = "register device=" + std::to_string(device) + " ";
    return tolm->waitForOut(
        [&](const std::string& out) {
          std::size_t count = 0;
          for (std::size_t at = out.find(accepted); at != std::string::npos;
               at = out.find(accepted, at + 1))
            if (out.compare(out.find('>', at) + 1, 2, " 0") == 0) ++count;
          return count >= times;
        },
        FLEET_LIMIT);
  }
  ToolResult status() const { return runTool("pellixwatch.exe", {"status"}, root.path()); }
  bool waitForStatus(DWORD code) const {
    return waitUntil([&] { return status().exitCode == code; }, FLEET_LIMIT);
  }
  // The process id the status gives for a device, 0 when none.
  DWORD driverProcess(int device) const {
    const std::string out = status().out;
    const std::string head = "device=" + std::to_string(device) + " ";
    const std::size_t line = out.find(head);
    if (line == std::string::npos) return 0;
    return std::stoul(out.substr(out.find("pid=", line) + 4));
  }

  static void writeFileText(const std::string& path, const std::string& text) {
    writeFileBytes(path, Bytes(text.begin(), text.end()));
  }

  CcRoot root;
  ScopedDriverEnvironment environment_;
  std::string logFolder;  // on the small volume, when the settings put the log there
  std::unique_ptr<ChildProcess> tolm;
  std::unique_ptr<ChildProcess> watch;
};

// Every thread of the process suspended, or resumed: a driver that hangs and comes back.
void setThreadsSuspended(DWORD processId, bool suspended) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != processId) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread != nullptr) {
      if (suspended)
        SuspendThread(thread);
      else
        ResumeThread(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

void suspendProcess(DWORD processId) { setThreadsSuspended(processId, true); }

bool killProcess(DWORD processId, UINT code) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return false;
  const bool killed = TerminateProcess(process, code) != 0;
  WaitForSingleObject(process, static_cast<DWORD>(WAIT_LIMIT.count()));
  CloseHandle(process);
  return killed;
}

// All devices of a list registered once and the status says every one serves.
void expectServing(WatchFleet& fleet, const std::vector<int>& devices) {
  for (int device : devices)
    EXPECT_TRUE(fleet.waitForRegistrations(device, 1)) << device << "\n" << fleet.log();
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
}

struct Incident {
  const char* name;
  const char* devices;
  const char* settings;                    // before BASE_SETTINGS
  int lockingDevice;                       // a device whose lock command works (0: none)
  std::vector<std::string> tolmArguments;  // for tolm-sim
  void (*play)(WatchFleet& fleet);
};

void fleetOfEight(WatchFleet& fleet) {
  expectServing(fleet, {1, 2, 3, 4, 5, 6, 7, 8});
  const std::string log = fleet.log();
  for (int device = 1; device <= 8; ++device) {
    char dev[8];
    std::snprintf(dev, sizeof dev, "%03d", device);
    // The watch's events and the driver's own trace, both with the device.
    EXPECT_NE(log.find(std::string("dev=") + dev + " pid="), std::string::npos) << log;
    EXPECT_NE(log.find("<ID>-Attempting to register device " + std::to_string(device)),
              std::string::npos)
        << log;
  }
  // A driver's first lines, before its window exists, carry its device too.
  EXPECT_EQ(countOf(log, "<ID>-ALL\n"), 8u) << log;
  for (std::size_t at = log.find("dev=---"); at != std::string::npos;
       at = log.find("dev=---", at + 1))
    EXPECT_EQ(log.substr(at, log.find('\n', at) - at).find("<ID>-"), std::string::npos) << log;
  EXPECT_EQ(countOf(log, "watch: serving (mode 2)"), 8u) << log;
  EXPECT_EQ(countOf(log, "watch: start\n"), 8u) << log;
}

void killedDriverRestarts(WatchFleet& fleet) {
  expectServing(fleet, {1, 2});
  const DWORD victim = fleet.driverProcess(1);
  ASSERT_NE(victim, 0u) << describe(fleet.status());
  ASSERT_TRUE(killProcess(victim, 1));
  ASSERT_TRUE(fleet.waitForLogText("exit code=1 (failed)")) << fleet.log();
  EXPECT_TRUE(fleet.waitForRegistrations(1, 2)) << fleet.log();
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
  EXPECT_NE(fleet.driverProcess(1), victim);
  // It serves again: a write goes in and reads back.
  EXPECT_EQ(runTool("pellixctl.exe", {"write", "1", "12", "after"}, fleet.root.path()).exitCode,
            0u);
  const ToolResult read = runTool("pellixctl.exe", {"read", "1", "12"}, fleet.root.path());
  EXPECT_NE(read.out.find("after"), std::string::npos) << describe(read);
}

// `stop 2` closes the driver and keeps it closed; `start 2` brings it back. A second watch
// on the desktop does not run.
void stoppedAndStarted(WatchFleet& fleet) {
  expectServing(fleet, {1, 2});
  const ToolResult second = runTool("pellixwatch.exe", {}, fleet.root.path());
  EXPECT_EQ(second.exitCode, 1u) << describe(second);
  EXPECT_NE(second.err.find("runs on this desktop already"), std::string::npos) << second.err;
  const ToolResult stop = runTool("pellixwatch.exe", {"stop", "2"}, fleet.root.path());
  EXPECT_EQ(stop.exitCode, 0u) << describe(stop);
  ASSERT_TRUE(fleet.waitForLogText("exit code=0 (closed); stopped on request")) << fleet.log();
  const ToolResult stopped = fleet.status();
  EXPECT_EQ(stopped.exitCode, 1u) << describe(stopped);
  EXPECT_NE(stopped.out.find("device=2 state=stopped"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("device=1 state=serving"), std::string::npos) << stopped.out;
  const ToolResult start = runTool("pellixwatch.exe", {"start", "2"}, fleet.root.path());
  EXPECT_EQ(start.exitCode, 0u) << describe(start);
  EXPECT_TRUE(fleet.waitForRegistrations(2, 2)) << fleet.log();
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
  const ToolResult json = runTool("pellixwatch.exe", {"status", "--json"}, fleet.root.path());
  EXPECT_EQ(json.exitCode, 0u) << describe(json);
  EXPECT_NE(json.out.find("{\"device\":2,\"state\":\"serving\""), std::string::npos) << json.out;
}

// Tolm refuses device 4: each start's box is logged and closed, the tries wait longer each
// time, then the watch gives up, until a new Tolm comes.
void refusedStartGivesUp(WatchFleet& fleet) {
  ASSERT_TRUE(fleet.waitForLogText("given up after 3 failed runs")) << fleet.log();
  const std::string log = fleet.log();
  EXPECT_EQ(countOf(log, "error box \"Request refused - ID supplied is invalid\""), 3u) << log;
  EXPECT_EQ(countOf(log, "error box closed (OK)"), 3u) << log;
  EXPECT_EQ(countOf(log, "watch: exit code=3 (registration refused)\n"), 3u) << log;
  // The back-off doubles between the tries.
  EXPECT_NE(log.find("restart in 200 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("restart in 400 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("event log: reported \"driver start failed"), std::string::npos) << log;
  EXPECT_NE(log.find("event log: reported \"given up"), std::string::npos) << log;
  const ToolResult status = fleet.status();
  EXPECT_EQ(status.exitCode, 1u) << describe(status);
  EXPECT_NE(status.out.find("device=4 state=given-up"), std::string::npos) << status.out;
  // A new Tolm, which accepts it, gets the device tried again.
  fleet.tolm->terminate();
  ASSERT_TRUE(fleet.waitForLogText("watch: Tolm gone")) << fleet.log();
  fleet.startTolm({});
  EXPECT_TRUE(fleet.waitForRegistrations(4, 1)) << fleet.log();
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
}

// BoxCloseMs=0: the box stays for a person, logged, and the status shows it.
void boxLeftToAPerson(WatchFleet& fleet) {
  ASSERT_TRUE(
      fleet.waitForLogText("\"Request refused - ID supplied is invalid\"; left to a person"))
      << fleet.log();
  Sleep(1000);  // the watch's ticks pass without closing it
  const ToolResult status = fleet.status();
  EXPECT_EQ(status.exitCode, 1u) << describe(status);
  EXPECT_NE(status.out.find("device=4 state=box-shown"), std::string::npos) << status.out;
  EXPECT_EQ(fleet.log().find("error box closed"), std::string::npos) << fleet.log();
}

void hungDriverRestarts(WatchFleet& fleet) {
  expectServing(fleet, {1, 2});
  const DWORD victim = fleet.driverProcess(2);
  ASSERT_NE(victim, 0u);
  suspendProcess(victim);
  ASSERT_TRUE(fleet.waitForLogText("not responding: no answer for")) << fleet.log();
  EXPECT_TRUE(fleet.waitForRegistrations(2, 2)) << fleet.log();
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
  EXPECT_NE(fleet.log().find("exit code=0x0000DEAD (ended by the watch), not responding"),
            std::string::npos)
      << fleet.log();
}

void tolmRestarted(WatchFleet& fleet) {
  expectServing(fleet, {1, 2, 3});
  fleet.tolm->terminate();
  ASSERT_TRUE(fleet.waitForLogText("watch: Tolm gone")) << fleet.log();
  EXPECT_EQ(fleet.status().exitCode, 0u) << "the drivers themselves still run";
  fleet.startTolm({});
  ASSERT_TRUE(fleet.waitForLogText("watch: Tolm back")) << fleet.log();
  for (int device : {1, 2, 3}) EXPECT_TRUE(fleet.waitForRegistrations(device, 1)) << fleet.log();
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
  EXPECT_EQ(countOf(fleet.log(), "restarting for the new Tolm"), 3u) << fleet.log();
}

// Tolm hangs: the watch logs it and starts no driver, which could only fail to find it and
// use up its tries; when Tolm answers again the killed driver is started and registers.
void tolmHangs(WatchFleet& fleet) {
  expectServing(fleet, {1, 2});
  setThreadsSuspended(fleet.tolm->processId(), true);
  ASSERT_TRUE(fleet.waitForLogText("watch: Tolm not responding")) << fleet.log();
  EXPECT_NE(fleet.status().out.find("tolm=not-responding"), std::string::npos)
      << describe(fleet.status());
  const DWORD victim = fleet.driverProcess(1);
  ASSERT_NE(victim, 0u);
  ASSERT_TRUE(killProcess(victim, 1));
  ASSERT_TRUE(fleet.waitForLogText("exit code=1 (failed)")) << fleet.log();
  Sleep(1500);  // the restart was due after 200 ms
  EXPECT_EQ(fleet.log().find("restart (start 2)"), std::string::npos) << fleet.log();
  setThreadsSuspended(fleet.tolm->processId(), false);
  ASSERT_TRUE(fleet.waitForLogText("watch: Tolm answers again")) << fleet.log();
  EXPECT_TRUE(fleet.waitForRegistrations(1, 2)) << fleet.log();
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
}

// The lock command numbers in a log text, in the order of their lines.
std::vector<int> lockNumbers(const std::string& text) {
  std::vector<int> numbers;
  const std::string mark = "<ID>-IL 1 1 1 ";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    numbers.push_back(std::stoi(text.substr(at + mark.size())));
  return numbers;
}

// Device 1 traces each lock command's text: 100 numbered lines roll the log over while the
// fleet traces. The two files the log keeps hold an unbroken run of them up to the last: no
// line is lost at a roll, and the older file was cut at its size. `pellixctl trace 1`, which
// cannot have the debug output while the watch holds it, follows the log across the roll.
void logRollsOver(WatchFleet& fleet) {
  expectServing(fleet, {1, 2});
  const std::string traced = joinPath(fleet.root.path(), "traced.log");
  ChildProcess trace("pellixctl.exe", {"trace", "1", "--file", traced}, fleet.root.path());
  ASSERT_TRUE(waitUntil([&] { return trace.err().find("following its log") != std::string::npos; }))
      << trace.err();
  constexpr int LINES = 100;
  std::vector<std::string> commands = {"--timeout", "120"};
  for (int k = 1; k <= LINES; ++k)
    commands.insert(commands.end(), {"send", "1", "IL 1 1 1 " + std::to_string(k)});
  const ToolResult sent = runTool("tolm-sim.exe", commands, fleet.root.path(), FLEET_LIMIT);
  ASSERT_EQ(sent.exitCode, 0u) << describe(sent);
  ASSERT_TRUE(fleet.waitForLogText("<ID>-IL 1 1 1 " + std::to_string(LINES) + "\n")) << fleet.log();
  const std::string older = readFileText(fleet.logPath() + ".1").value_or("");
  const std::vector<int> inOlder = lockNumbers(older);
  ASSERT_FALSE(inOlder.empty()) << "not rolled over while the commands traced:\n" << older;
  EXPECT_LE(older.size(), 8000u);
  const std::vector<int> numbers = lockNumbers(older + fleet.log());
  for (std::size_t i = 1; i < numbers.size(); ++i)
    ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "a line lost or doubled at " << numbers[i - 1];
  EXPECT_EQ(numbers.back(), LINES);
  ASSERT_TRUE(waitUntil([&] {
    return lockNumbers(readFileText(traced).value_or("")).size() == std::size_t{LINES};
  })) << readFileText(traced).value_or("");
  const std::string followed = readFileText(traced).value_or("");
  EXPECT_EQ(followed.find("dev=002"), std::string::npos) << "device 1's lines only";
}

// A driver killed by another program, with the code the watch ends hung drivers with and
// with a crash's code: the log tells each end as it was, and the driver serves again.
void killedByAnotherProgram(WatchFleet& fleet) {
  expectServing(fleet, {1});
  const std::pair<UINT, const char*> kills[] = {
      {0xDEAD, "watch: exit code=0x0000DEAD (failed)\n"},
      {0xC0000005, "watch: exit code=0xC0000005 (crashed)\n"}};
  std::size_t registrations = 1;
  for (const auto& [code, logged] : kills) {
    const DWORD victim = fleet.driverProcess(1);
    ASSERT_NE(victim, 0u) << describe(fleet.status());
    ASSERT_TRUE(killProcess(victim, code));
    EXPECT_TRUE(fleet.waitForLogText(logged)) << fleet.log();
    EXPECT_TRUE(fleet.waitForRegistrations(1, ++registrations)) << fleet.log();
    EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
  }
  EXPECT_EQ(fleet.log().find("ended by the watch"), std::string::npos) << fleet.log();
  EXPECT_NE(fleet.log().find("event log: reported \"driver crashed"), std::string::npos)
      << fleet.log();
}

// `stop 2` while the driver hangs: the close it is sent cannot be handled, so the watch ends
// the hung driver; the device stays stopped as asked, rather than being restarted.
void stopOfAHungDriverHolds(WatchFleet& fleet) {
  expectServing(fleet, {1, 2});
  const DWORD victim = fleet.driverProcess(2);
  ASSERT_NE(victim, 0u);
  suspendProcess(victim);
  const ToolResult stop = runTool("pellixwatch.exe", {"stop", "2"}, fleet.root.path());
  EXPECT_EQ(stop.exitCode, 0u) << describe(stop);
  ASSERT_TRUE(fleet.waitForLogText("(ended by the watch); stopped on request")) << fleet.log();
  Sleep(1000);  // a restart would be due after 200 ms
  const ToolResult status = fleet.status();
  EXPECT_NE(status.out.find("device=2 state=stopped"), std::string::npos) << status.out;
  EXPECT_EQ(fleet.log().find("restart (start 2)"), std::string::npos) << fleet.log();
}

// `stop 2` and then `start 2` before the driver has closed: the later request counts, and
// the driver is started again once the first one has closed.
void startAfterStopBeforeTheClose(WatchFleet& fleet) {
  expectServing(fleet, {1, 2});
  const DWORD victim = fleet.driverProcess(2);
  ASSERT_NE(victim, 0u);
  setThreadsSuspended(victim, true);  // the close waits in its queue
  const ToolResult stop = runTool("pellixwatch.exe", {"stop", "2"}, fleet.root.path());
  EXPECT_EQ(stop.exitCode, 0u) << describe(stop);
  const ToolResult start = runTool("pellixwatch.exe", {"start", "2"}, fleet.root.path());
  EXPECT_EQ(start.exitCode, 0u) << describe(start);
  setThreadsSuspended(victim, false);
  ASSERT_TRUE(fleet.waitForLogText("exit code=0 (closed)")) << fleet.log();
  EXPECT_TRUE(fleet.waitForRegistrations(2, 2)) << fleet.log();
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
}

// Another program at the watch's door: bad command lines are refused with 2, and requests
// forged with every request number and block size, answered to the watch's own window, to
// another program's window or to none, leave it running and answering, and send nothing to
// a window that is not an asker. Every other message number sent to its window changes
// nothing either.
void forgedRequests(WatchFleet& fleet) {
  expectServing(fleet, {1});
  const std::vector<std::vector<std::string>> badLines = {
      {"start", "0"}, {"start", "abc"}, {"start", "1000"},     {"start", "5x"},
      {"stop", "7"},  {"stop", ""},     {"status", "--jsonx"}, {"status", "--json", "x"},
      {"start"},      {"bogus"},        {"stop", "-1"},        {"start", "99999999999"}};
  for (const auto& line : badLines) {
    const ToolResult result = runTool("pellixwatch.exe", line, fleet.root.path());
    EXPECT_EQ(result.exitCode, 2u) << line[0] << " " << (line.size() > 1 ? line[1] : "") << "\n"
                                   << describe(result);
  }
  HWND watch = FindWindowExA(HWND_MESSAGE, nullptr, "PellixWatch", nullptr);
  ASSERT_NE(watch, nullptr);
  std::atomic<int> copies{0};
  WindowThread bystander(
      {"WatchTestBystander", "bystander", WS_OVERLAPPED, 0, 0, HWND_MESSAGE},
      [&](UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == WM_COPYDATA) ++copies;
        return 0;
      },
      5000);
  std::string big(70000, 'A');  // no zero at its end
  const std::vector<std::pair<const char*, DWORD>> blocks = {
      {nullptr, 0}, {"", 1}, {"2", 2}, {"2", 1}, {big.data(), static_cast<DWORD>(big.size())}};
  const HWND askers[] = {watch, bystander.window(), nullptr, reinterpret_cast<HWND>(0x1234)};
  const ULONG_PTR requests[] = {0, 1, 2, 3, 4, 5, 6, 0xFFFF, ~ULONG_PTR{0}};
  for (HWND asker : askers)
    for (ULONG_PTR request : requests)
      for (const auto& [data, size] : blocks) {
        COPYDATASTRUCT forged{request, size, const_cast<char*>(data)};
        DWORD_PTR result = 0;
        SendMessageTimeoutA(watch, WM_COPYDATA, reinterpret_cast<WPARAM>(asker),
                            reinterpret_cast<LPARAM>(&forged), SMTO_ABORTIFHUNG, 5000, &result);
        ASSERT_FALSE(fleet.watch->exitCode().has_value())
            << "the watch ended at request " << request << " of " << size << " bytes\n"
            << fleet.log();
      }
  EXPECT_EQ(copies.load(), 0) << "the watch answered a window that did not ask";
  // Every other message number, with an lParam that points at a page of zeros. For the
  // system messages whose lParam Wine's user32 copies across processes as a structure
  // (WM_CREATE, WM_WINDOWPOSCHANGING, WM_SETTEXT and the like) the copy then succeeds and
  // the message reaches the watch. With lParam 0 the copy failed in this program and the
  // message never left it; under qemu-user the failure (a partial write to the Wine server)
  // also ended this thread with "wine client error: partial write", and the test hung.
  const std::vector<char> zeros(4096, '\0');
  const LPARAM page = reinterpret_cast<LPARAM>(zeros.data());
  for (UINT message = 0; message < 0x1000; ++message) {
    if (message == WM_COPYDATA || message == WM_CLOSE || message == WM_QUIT) continue;
    DWORD_PTR result = 0;
    SendMessageTimeoutA(watch, message, 0, page, SMTO_ABORTIFHUNG, 2000, &result);
  }
  ASSERT_FALSE(fleet.watch->exitCode().has_value()) << fleet.log();
  const ToolResult status = fleet.status();
  EXPECT_EQ(status.exitCode, 0u) << describe(status);
  EXPECT_NE(status.out.find("device=1 state=serving"), std::string::npos) << status.out;
  EXPECT_EQ(fleet.log().find("start asked for"), std::string::npos)
      << "a forged request started a device\n"
      << fleet.log();
  // A close asked by another program ends the watch, and its log says so.
  PostMessageA(watch, WM_CLOSE, 0, 0);
  ASSERT_TRUE(fleet.watch->waitForExit());
  EXPECT_NE(fleet.log().find("watch ends on a WM_CLOSE to its window"), std::string::npos)
      << fleet.log();
}

// Another program floods the debugger output while device 1 traces 50 numbered lines: with
// control characters, a line break inside a line and lines longer than the buffer. Every one
// of the driver's lines is logged, in order, each forged line stays one escaped line, and the
// watch goes on serving.
void floodedDebugOutput(WatchFleet& fleet) {
  expectServing(fleet, {1});
  const std::string forged = "<ID>-forged\x01\x1b[2J\rline\nbreak\\end";
  std::string longLine = "<ID>-long ";
  longLine.append(6000, 'x');
  std::atomic<bool> stop{false};
  std::vector<std::thread> flood;
  for (int i = 0; i < 3; ++i)
    flood.emplace_back([&] {
      while (!stop) {
        OutputDebugStringA("noise of another program");
        OutputDebugStringA(forged.c_str());
        OutputDebugStringA(longLine.c_str());
      }
    });
  constexpr int LINES = 50;
  std::vector<std::string> commands = {"--timeout", "120"};
  for (int k = 1; k <= LINES; ++k)
    commands.insert(commands.end(),
                    {"send", "1", std::string("IL 1 1 1 ").append(std::to_string(k))});
  const ToolResult sent = runTool("tolm-sim.exe", commands, fleet.root.path(), FLEET_LIMIT);
  stop = true;
  for (auto& thread : flood) thread.join();
  ASSERT_EQ(sent.exitCode, 0u) << describe(sent);
  ASSERT_TRUE(fleet.waitForLogText("<ID>-IL 1 1 1 " + std::to_string(LINES) + "\n"))
      << fleet.log().substr(0, 4000);
  const std::string log = fleet.log();
  const std::vector<int> numbers = lockNumbers(log);
  ASSERT_EQ(numbers.size(), std::size_t{LINES});
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i) + 1);
  const std::string escaped = "<ID>-forged\\x01\\x1B[2J\\rline\\nbreak\\\\end\n";
  EXPECT_GT(countOf(log, escaped), 0u);
  EXPECT_EQ(countOf(log, "<ID>-forged"), countOf(log, escaped)) << "a forged line broken up";
  for (char raw : {'\x01', '\x1b', '\r'})
    EXPECT_EQ(log.find(raw), std::string::npos) << "raw control character " << int(raw);
  EXPECT_EQ(log.find("noise of another program"), std::string::npos);
  EXPECT_FALSE(fleet.watch->exitCode().has_value());
  EXPECT_TRUE(fleet.waitForStatus(0)) << describe(fleet.status());
}

// Another program holds the log open without letting it be moved (a viewer): the log cannot
// roll over, so it grows on, and says why; once the viewer lets go it rolls over again.
void logHeldOpen(WatchFleet& fleet) {
  HANDLE viewer =
      CreateFileA(fleet.logPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  // Device 1 started again traces its start, which fills the log past its size.
  const auto restartDevice1 = [&](std::size_t registrations) {
    EXPECT_EQ(runTool("pellixwatch.exe", {"stop", "1"}, fleet.root.path()).exitCode, 0u);
    EXPECT_EQ(runTool("pellixwatch.exe", {"start", "1"}, fleet.root.path()).exitCode, 0u);
    EXPECT_TRUE(fleet.waitForRegistrations(1, registrations)) << fleet.log();
  };
  expectServing(fleet, {1});
  restartDevice1(2);
  const std::string note = "watch: log not rolled over";
  EXPECT_TRUE(fleet.waitForLogText(note, std::chrono::seconds(20))) << fleet.log();
  EXPECT_EQ(countOf(fleet.log(), note), 1u) << "said once, not at each line";
  CloseHandle(viewer);
  restartDevice1(3);
  EXPECT_TRUE(waitUntil([&] { return fleet.log().find(note) == std::string::npos; }))
      << "not rolled over once the viewer let go\n"
      << fleet.log();
}

// Every line of a log text is whole: it begins with its time, device and process, and no
// other line's beginning is glued into it.
void expectWholeLines(const std::string& log) {
  static const std::regex head(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} dev=(\d{3}|---) pid=\d+ )");
  static const std::regex glued(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} dev=)");
  ASSERT_TRUE(log.empty() || log.back() == '\n') << "the log ends inside a line";
  for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
    end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line, head)) << "a cut line: " << line;
    EXPECT_FALSE(std::regex_search(line.substr(1), glued)) << "glued lines: " << line;
  }
}

// The numbers of a log's lines "<ID>-<mark> P K ...", per P, in the order of their lines.
std::map<int, std::vector<int>> markedNumbers(const std::string& text, const std::string& mark) {
  std::map<int, std::vector<int>> numbers;
  const std::string needle = "<ID>-" + mark + " ";
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    int program = 0, number = 0;
    if (std::sscanf(text.c_str() + at + needle.size(), "%d %d", &program, &number) == 2)
      numbers[program].push_back(number);
  }
  return numbers;
}

// LogFolder fills while drivers are killed and another program floods the debugger output
// with more than the watch can keep in memory: the lines wait, and are written in order once
// there is space; those that could not be kept are counted in one line, exactly; the event
// log is told once; and no line is cut or glued, though the last of the volume's space was
// taken by a part of a line.
void logVolumeFull(WatchFleet& fleet) {
  expectServing(fleet, {1, 2});
  VolumeFiller filler(fleet.logFolder);
  ASSERT_TRUE(filler.filled());
  for (std::size_t kill = 1; kill <= 2; ++kill) {
    const DWORD victim = fleet.driverProcess(1);
    ASSERT_NE(victim, 0u) << describe(fleet.status());
    ASSERT_TRUE(killProcess(victim, 1));
    ASSERT_TRUE(fleet.waitForRegistrations(1, kill + 1)) << describe(fleet.status());
    ASSERT_TRUE(waitUntil(
        [&] {
          const DWORD now = fleet.driverProcess(1);
          return now != 0 && now != victim && fleet.status().exitCode == 0;
        },
        FLEET_LIMIT))
        << describe(fleet.status());
  }
  // More than the watch keeps in memory (1 MiB), in lines of about 560 bytes; then, with
  // space back, some more.
  constexpr int FLOOD = 2500, AFTER = 100;
  const std::string padding(500, 'p');
  const auto flood = [&](int from, int to) {
    for (int k = from; k <= to; ++k)
      OutputDebugStringA(("<ID>-flood 1 " + std::to_string(k) + " " + padding).c_str());
  };
  flood(1, FLOOD);
  filler.release();
  ASSERT_TRUE(fleet.waitForLogText("lines lost while LogFolder was full"))
      << fleet.log().substr(0, 3000);
  flood(FLOOD + 1, FLOOD + AFTER);
  EXPECT_EQ(runTool("pellixwatch.exe", {"stop", "2"}, fleet.root.path()).exitCode, 0u);
  ASSERT_TRUE(fleet.waitForLogText("stopped on request")) << "a line after the full volume";
  const std::string log = fleet.log();
  expectWholeLines(log);
  EXPECT_EQ(countOf(log, "watch: restart (start "), 2u) << "every restart logged";
  EXPECT_GE(countOf(log, "exit code=1 "), 2u) << "every kill logged";
  EXPECT_EQ(countOf(log, "watch: the log cannot be written"), 1u);
  EXPECT_EQ(countOf(log, "event log: reported \"log lines are being lost"), 1u);
  const std::size_t lostAt = log.find("lines lost while LogFolder was full");
  const int lost = std::stoi(log.substr(log.rfind("watch: ", lostAt) + 7));
  ASSERT_GT(lost, 0);
  // The lines kept, in order, and the count in the place of those that were not.
  std::vector<int> expected;
  for (int k = 1; k <= FLOOD - lost; ++k) expected.push_back(k);
  for (int k = FLOOD + 1; k <= FLOOD + AFTER; ++k) expected.push_back(k);
  EXPECT_EQ(markedNumbers(log, "flood")[1], expected) << lost << " lost";
  EXPECT_LT(log.find("<ID>-flood 1 " + std::to_string(FLOOD - lost) + " "), lostAt);
  EXPECT_GT(log.find("<ID>-flood 1 " + std::to_string(FLOOD + 1) + " "), lostAt);
}

// A program poses as device 1's driver, with a window of the driver's class and title, and
// writes lines that look like the driver's and the watch's own: they are logged as foreign,
// with no device, or not at all. The real driver's last lines, written as it closed, still
// carry its device.
void foreignLinesMarked(WatchFleet& fleet) {
  expectServing(fleet, {1});
  const DWORD driver = fleet.driverProcess(1);
  ASSERT_NE(driver, 0u);
  WindowThread poser(
      {"Pellix", "ID_001 - TXRX - V1.0.0.1", WS_OVERLAPPED, 0, 0, nullptr},
      [](UINT, WPARAM, LPARAM) -> LRESULT { return 2; }, 5000);
  OutputDebugStringA("watch: exit code=0 (closed); stays closed until 'pellixwatch start 1'");
  OutputDebugStringA("<ID>-Attempting to register device 1 (forged)");
  ASSERT_TRUE(fleet.waitForLogText("(forged)")) << fleet.log();
  EXPECT_EQ(runTool("pellixwatch.exe", {"stop", "1"}, fleet.root.path()).exitCode, 0u);
  ASSERT_TRUE(fleet.waitForLogText("stopped on request")) << fleet.log();
  const std::string log = fleet.log();
  const std::string self = " pid=" + std::to_string(GetCurrentProcessId()) + " ";
  EXPECT_NE(log.find("dev=---" + self + "[foreign] <ID>-Attempting to register device 1 (forged)"),
            std::string::npos)
      << log;
  EXPECT_EQ(countOf(log, self), 1u) << "only the trace-like line, marked\n" << log;
  EXPECT_EQ(log.find("(closed); stays closed"), std::string::npos) << log;
  const std::string ours = " pid=" + std::to_string(driver) + " ";
  for (std::size_t at = log.find(ours); at != std::string::npos; at = log.find(ours, at + 1)) {
    const std::size_t begin = log.rfind('\n', at) + 1;
    const std::string line = log.substr(begin, log.find('\n', at) - begin);
    EXPECT_NE(line.find("dev=001" + ours), std::string::npos) << line;
    EXPECT_EQ(line.find("[foreign]"), std::string::npos) << line;
  }
}

// The log rolls over hundreds of times, several times within one of the trace's polls,
// while three programs trace 1,500 numbered lines each: three `pellixctl trace`, following
// the log, each get every line once, in each program's order.
void traceFollowsRollOvers(WatchFleet& fleet) {
  expectServing(fleet, {1});
  constexpr int PROGRAMS = 3, LINES = 1500;
  std::vector<std::string> traced;
  std::vector<std::unique_ptr<ChildProcess>> traces;
  for (int i = 0; i < PROGRAMS; ++i) {
    traced.push_back(joinPath(fleet.root.path(), "traced-" + std::to_string(i) + ".log"));
    traces.push_back(std::make_unique<ChildProcess>(
        "pellixctl.exe", std::vector<std::string>{"trace", "--file", traced.back()},
        fleet.root.path()));
  }
  for (auto& trace : traces)
    ASSERT_TRUE(waitUntil([&] {
      return trace->err().find("following its log") != std::string::npos;
    })) << trace->err();
  std::vector<std::thread> programs;
  for (int program = 1; program <= PROGRAMS; ++program)
    programs.emplace_back([program] {
      for (int k = 1; k <= LINES; ++k)
        OutputDebugStringA(
            ("<ID>-burst " + std::to_string(program) + " " + std::to_string(k)).c_str());
    });
  for (auto& thread : programs) thread.join();
  const auto complete = [&](const std::string& text) {
    const auto numbers = markedNumbers(text, "burst");
    std::size_t lines = 0;
    for (const auto& [program, seen] : numbers) lines += seen.size();
    return lines >= std::size_t{PROGRAMS * LINES} ||
           (numbers.size() == PROGRAMS && numbers.at(PROGRAMS).size() >= std::size_t{LINES} &&
            numbers.at(1).size() >= std::size_t{LINES} &&
            numbers.at(2).size() >= std::size_t{LINES});
  };
  ASSERT_TRUE(fleet.waitForLogText("<ID>-burst 3 " + std::to_string(LINES) + "\n") ||
              complete(readFileText(fleet.logPath() + ".1").value_or("") + fleet.log()));
  for (const std::string& file : traced) {
    waitUntil([&] { return complete(readFileText(file).value_or("")); }, FLEET_LIMIT);
    const auto numbers = markedNumbers(readFileText(file).value_or(""), "burst");
    for (int program = 1; program <= PROGRAMS; ++program) {
      const std::vector<int> seen =
          numbers.count(program) ? numbers.at(program) : std::vector<int>{};
      EXPECT_EQ(seen.size(), std::size_t{LINES}) << file << " program " << program;
      for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i] != static_cast<int>(i) + 1) {
          ADD_FAILURE() << file << " program " << program << ": line " << i + 1 << " is " << seen[i]
                        << " (lost or repeated lines)";
          break;
        }
    }
  }
}

class WatchIncidents : public ::testing::TestWithParam<Incident> {};

TEST_P(WatchIncidents, WatchKeepsTheFleetServed) {
  const Incident& incident = GetParam();
  SmallVolume volume;
  if (std::string(incident.settings).find("{log}") != std::string::npos) {
    volume = findSmallVolume();
    if (volume.path.empty()) GTEST_SKIP() << volume.missing;
  }
  WatchFleet fleet(incident.devices, incident.settings, incident.tolmArguments, volume.path);
  if (incident.lockingDevice != 0)
    writeProfileString(fleet.root.iniPath(incident.lockingDevice), "Device", "EnableLocks", "1");
  ASSERT_NO_FATAL_FAILURE(fleet.startWatch());
  incident.play(fleet);
}

const Incident INCIDENTS[] = {
    {"FleetOfEight", "1-8", "", 0, {}, fleetOfEight},
    {"KilledDriverRestarts", "1-2", "", 0, {}, killedDriverRestarts},
    {"StoppedAndStartedOnRequest", "1-2", "", 0, {}, stoppedAndStarted},
    {"RefusedStartGivesUp", "4", "", 0, {"--register-result", "1"}, refusedStartGivesUp},
    {"BoxLeftToAPerson", "4", "BoxCloseMs=0\r\n", 0, {"--register-result", "1"}, boxLeftToAPerson},
    {"HungDriverRestarts", "1-2", "HangMs=2000\r\n", 0, {}, hungDriverRestarts},
    {"TolmRestarted", "1-3", "", 0, {}, tolmRestarted},
    {"LogRollsOver", "1-2", "LogMaxBytes=8000\r\n", 1, {}, logRollsOver},
    {"TolmHangs", "1-2", "", 0, {}, tolmHangs},
    {"FloodedDebugOutput", "1", "", 1, {}, floodedDebugOutput},
    {"LogHeldOpen", "1", "LogMaxBytes=1000\r\n", 0, {}, logHeldOpen},
    {"KilledByAnotherProgram", "1", "", 0, {}, killedByAnotherProgram},
    {"StopOfAHungDriverHolds", "1-2", "HangMs=2000\r\n", 0, {}, stopOfAHungDriverHolds},
    {"StartAfterStopBeforeTheClose",
     "1-2",
     "HangMs=60000\r\n",
     0,
     {},
     startAfterStopBeforeTheClose},
    {"ForgedRequests", "1", "", 0, {}, forgedRequests},
    {"LogVolumeFull", "1-2", "LogFolder={log}\r\n", 0, {}, logVolumeFull},
    {"ForeignLinesMarked", "1", "", 0, {}, foreignLinesMarked},
    {"TraceFollowsRollOvers", "1", "LogMaxBytes=1000\r\n", 0, {}, traceFollowsRollOvers},
};

INSTANTIATE_TEST_SUITE_P(, WatchIncidents, ::testing::ValuesIn(INCIDENTS),
                         [](const auto& info) { return std::string(info.param.name); });

// Settings that cannot work: the watch refuses them at its start, with the key and the exit
// code that say why, rather than running a fleet that is not the one asked for.
struct BadSettings {
  const char* name;
  const char* text;  // the [Watch] section's keys; {root} stands for the system's folder
  DWORD exitCode;
  const char* error;  // on stderr
};

class WatchSettings : public ::testing::TestWithParam<BadSettings> {};

TEST_P(WatchSettings, RefusedAtTheStart) {
  const BadSettings& bad = GetParam();
  CcRoot root;
  ScopedDriverEnvironment environment(root.path(), root.system());
  root.createStandardFolders();
  std::string text = bad.text;
  const std::size_t at = text.find("{root}");
  if (at != std::string::npos) text.replace(at, 6, joinPath(root.path(), root.system()));
  WatchFleet::writeFileText(joinPath(root.configDir(), "PELLIXWATCH.INI"), "[Watch]\r\n" + text);
  const ToolResult run = runTool("pellixwatch.exe", {}, root.path(), std::chrono::seconds(20));
  EXPECT_EQ(run.exitCode, bad.exitCode) << describe(run);
  EXPECT_NE(run.err.find(bad.error), std::string::npos) << describe(run);
}

const BadSettings BAD_SETTINGS[] = {
    {"DeviceZero", "Devices=0\r\n", 2, "Devices=0 is not"},
    {"DeviceAboveRange", "Devices=4097\r\n", 2, "Devices=4097 is not"},
    {"ReversedRange", "Devices=5-3\r\n", 2, "Devices=5-3 is not"},
    {"HugeRange", "Devices=1-100000\r\n", 2, "Devices=1-100000 is not"},
    {"Garbage", "Devices=1-4,x\x01\r\n", 2, "is not a list of device numbers"},
    {"EmptyItem", "Devices=1,,3\r\n", 2, "Devices=1,,3 is not"},
    {"NumberNotANumber", "HangMs=30s\r\n", 2, "HangMs=30s is not a number"},
    // Each driver would be found not responding between two probes.
    {"HangWithinAProbePeriod", "ProbePeriodMs=5000\r\nHangMs=4000\r\n", 2, "HangMs=4000"},
    // The log folder is a file: no log can be written, so the watch does not run.
    {"LogFolderIsAFile", "LogFolder={root}\\config\\system\\PELLIXWATCH.INI\r\n", 1,
     "cannot write the log file"},
};

INSTANTIATE_TEST_SUITE_P(, WatchSettings, ::testing::ValuesIn(BAD_SETTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

// A watch below normal priority (a scheduled task's default is below normal) starts its
// drivers at normal priority all the same: they must not lose the processor to other work.
TEST(WatchPriority, DriversRunAtNormalPriorityWhateverTheWatchsOwn) {
  WatchFleet fleet("1-2", "", {});
  // The watch waits for Tolm, so that it starts no driver before its class is lowered.
  fleet.tolm->terminate();
  ASSERT_NO_FATAL_FAILURE(fleet.startWatch());
  ASSERT_TRUE(SetPriorityClass(fleet.watch->processHandle(), IDLE_PRIORITY_CLASS));
  ASSERT_EQ(GetPriorityClass(fleet.watch->processHandle()), DWORD{IDLE_PRIORITY_CLASS});
  ASSERT_NO_FATAL_FAILURE(fleet.startTolm({}));
  expectServing(fleet, {1, 2});
  for (int device : {1, 2}) {
    HANDLE driver =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, fleet.driverProcess(device));
    ASSERT_NE(driver, nullptr) << device;
    EXPECT_EQ(GetPriorityClass(driver), DWORD{NORMAL_PRIORITY_CLASS}) << device;
    CloseHandle(driver);
  }
}

}  // namespace
}  // namespace pellix::systest
