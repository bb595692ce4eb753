// System tests of what keeps a running driver's data whole when another process or bad
// luck tries to spoil it: a log command that names the driver's own files, a kill while
// the lock file is being saved, writes that arrive while the driver ends, and a hung
// window elsewhere on the desktop while the driver looks for Tolm.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/create_process.h"
#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"

namespace pellix::systest {
namespace {

std::string swapCase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c))
                              : std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string shortPath(const std::string& path) {
  char buffer[MAX_PATH] = {};
  const DWORD length = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
  return length > 0 && length < sizeof buffer ? std::string(buffer, length) : path;
}

// Sends commands to the driver from a thread of its own until stopped: another program
// that keeps writing while the test ends the driver. Each command's text comes from
// `command(k)` for k = 0, 1, ...
class CommandHammer {
 public:
  CommandHammer(HWND driver, std::function<std::string(int)> command)
      : thread_([this, driver, command = std::move(command)] {
          EnvelopeClient client;
          for (int k = 0; !stop_; ++k) {
            if (!client.sendText(driver, MSG_COMMAND_TEXT, 0, command(k))) break;
            sent_ = k + 1;
          }
        }) {}
  ~CommandHammer() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int sent() const { return sent_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// The driver started, through its start-up, and its window; null (the test failed) when
// either did not come.
class GuardTest : public DriverTest {
 protected:
  HWND startAndFindWindow() {
    startDriver();
    EXPECT_TRUE(waitForStartupDone());
    const HWND window = waitForDriverWindow(driver->processId());
    EXPECT_TRUE(window);
    return window;
  }
};

using ReliabilityOwnFiles = GuardTest;

// The log command may write any file but the driver's own, however the path is spelled.
TEST_F(ReliabilityOwnFiles, LogCommandCannotOpenTheDriversOwnFiles) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  EnvelopeClient client;
  ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 'Studio' 12"));
  ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IL 7 13 13 1"));
  const auto dat = readFileBytes(root.datPath(DEVICE));
  const auto lck = readFileBytes(root.lckPath(DEVICE));
  const auto ini = readFileBytes(root.iniPath(DEVICE));
  ASSERT_TRUE(dat && lck && ini);

  std::string slashed = root.datPath(DEVICE);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const std::vector<std::string> spellings = {
      root.datPath(DEVICE),
      swapCase(root.datPath(DEVICE)),
      slashed,
      root.dataDir() + "\\..\\data\\.\\DEV_007.DAT",
      shortPath(root.datPath(DEVICE)),
      swapCase(root.lckPath(DEVICE)),
      shortPath(root.iniPath(DEVICE)),
  };
  for (const std::string& path : spellings) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IF 7 1 '" + path + "' 'x'"));
    EXPECT_TRUE(
        driver->waitForTrace(trace("Refused to log to the driver's own file - '" + path + "'")));
  }
  EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == dat) << "the data file was opened afresh";
  EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == lck);
  EXPECT_TRUE(readFileBytes(root.iniPath(DEVICE)) == ini);

  // A file beside the data file, or another device's, is refused as well; any file outside
  // the system's folders is the command's to write.
  for (const std::string& path : {root.dataDir() + "\\DEV_007.LOG", root.datPath(9)}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IF 7 1 '" + path + "' 'x'"));
    EXPECT_TRUE(
        driver->waitForTrace(trace("Refused to log to the driver's own file - '" + path + "'")));
    EXPECT_FALSE(readFileBytes(path));
  }
  const std::string log = joinPath(root.path(), "DEV_007.LOG");
  ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IF 7 1 '" + log + "' 'line'"));
  const auto written = readFileBytes(log);
  ASSERT_TRUE(written);
  EXPECT_EQ(std::string(written->begin(), written->end()), "line\r\n");
}

// Another device's data file, however it is named: through the spellings the system reads
// (prefixes, trailing dots and blanks, streams, mixed slashes) and through a second name that
// another program gave it (a hard link, a symbolic link, where the system makes them). The
// command is refused and the file keeps every byte.
TEST_F(ReliabilityOwnFiles, LogCommandCannotReachAnotherDevicesFileByAnyName) {
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  const std::string other = root.datPath(9);
  const Bytes stored = slotImage({"device nine"});
  writeFileBytes(other, stored);
  const std::string elsewhere = joinPath(root.path(), "elsewhere");
  createFolder(elsewhere);

  std::vector<std::string> names = {
      "\\\\?\\" + other,
      "\\\\.\\" + other,
      other + ".",
      other + " .. ",
      other + "::$DATA",
      root.dataDir() + "/DEV_009.DAT",
      root.dataDir() + "\\..\\data/./DEV_009.DAT",
  };
  const std::string hardLink = joinPath(elsewhere, "studio.log");
  if (CreateHardLinkA(hardLink.c_str(), other.c_str(), nullptr))
    names.push_back(hardLink);
  else
    ADD_FAILURE() << "no hard link: " << GetLastError();
  // Wine opens a symbolic link's own file rather than the one it names, and the command may
  // write there; where the system follows the link, the guard follows it too. The other
  // device's file keeps every byte either way.
  const std::string symbolicLink = joinPath(elsewhere, "linked.log");
  const bool followed = CreateSymbolicLinkA(symbolicLink.c_str(), other.c_str(), 0) &&
                        GetFileAttributesA(symbolicLink.c_str()) != INVALID_FILE_ATTRIBUTES;

  EnvelopeClient client;
  for (const std::string& path : names) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IF 7 1 '" + path + "' 'x'"));
    EXPECT_TRUE(
        driver->waitForTrace(trace("Refused to log to the driver's own file - '" + path + "'"),
                             std::chrono::milliseconds(2000)));
    EXPECT_TRUE(readFileBytes(other) == stored) << contentSummary(other);
    writeFileBytes(other, stored);
  }
  if (followed) {
    ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IF 7 1 '" + symbolicLink + "' 'x'"));
    EXPECT_TRUE(readFileBytes(other) == stored)
        << "through " << symbolicLink << ": " << contentSummary(other);
    writeFileBytes(other, stored);
  }
}

using ReliabilityLockSave = GuardTest;

// A kill at any moment of a lock-file save leaves the old table or the new one, never a
// short file that the next start would read as locked slots. Another program toggles every
// lock as fast as it can, so that most of the driver's time goes into saves, and the
// driver is killed at a random moment; each restart must find one whole table.
TEST_F(ReliabilityLockSave, KillDuringSavesLeavesAWholeTable) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  std::mt19937 random(7);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const HWND window = startAndFindWindow();
    ASSERT_TRUE(window);
    {
      CommandHammer hammer(window, [](int k) { return k % 2 ? "IL 7 1 4096 0" : "IL 7 1 4096 1"; });
      ASSERT_TRUE(waitUntil([&] { return hammer.sent() >= 2; }));
      Sleep(std::uniform_int_distribution<DWORD>(0, 60)(random));
      driver->terminate();
      ASSERT_TRUE(driver->waitForExit());
    }
    const auto table = readFileBytes(root.lckPath(DEVICE));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), static_cast<std::size_t>(SLOTS))
        << contentSummary(root.lckPath(DEVICE));
    const bool locked = (*table)[0] == 1;
    EXPECT_TRUE(*table == Bytes(SLOTS, locked ? 1 : 0)) << contentSummary(root.lckPath(DEVICE));
    driver.reset();

    // The restart reads that table: a write to slot 1 is done only when it is unlocked.
    const HWND restarted = startAndFindWindow();
    ASSERT_TRUE(restarted);
    EnvelopeClient client;
    const std::size_t before = envelopesOf(*tolm, MSG_REVERTIVE).size();
    ASSERT_TRUE(client.sendText(restarted, MSG_COMMAND_TEXT, 0, "IW 7 'probe' 1"));
    EXPECT_EQ(envelopesOf(*tolm, MSG_REVERTIVE).size(), before + (locked ? 0 : 1));
    driver->terminate();
    ASSERT_TRUE(driver->waitForExit());
    driver.reset();
  }
}

using ReliabilityShutdown = GuardTest;

// Writes keep arriving while the driver ends. Once its data files are closed a write is
// not done and not reported: no revertive ever carries a text the file does not hold.
TEST_F(ReliabilityShutdown, WritesArrivingAsTheDriverEndsAreNotMisreported) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const HWND window = startAndFindWindow();
    ASSERT_TRUE(window);
    const std::size_t before = envelopesOf(*tolm, MSG_REVERTIVE).size();
    {
      CommandHammer hammer(window, [](int k) { return "IW 7 'w" + std::to_string(k) + "' 12"; });
      ASSERT_TRUE(waitUntil([&] { return hammer.sent() >= 5; }));
      sendBounded(window, WM_CLOSE, 0, 0);
      EXPECT_EQ(waitForExitCode(), 0u);
    }
    const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
    ASSERT_GT(revertives.size(), before);
    for (std::size_t i = before; i < revertives.size(); ++i)
      EXPECT_NE(revertives[i].text, "IR 007 012 ''") << "a write reported after the files closed";
    const auto data = readFileBytes(root.datPath(DEVICE));
    ASSERT_TRUE(data);
    EXPECT_EQ(revertives.back().text, "IR 007 012 '" + slotTexts(*data)[11] + "'")
        << "the last revertive and the file disagree";
    driver.reset();
  }
}

// A top-level window whose thread has stopped answering: another program that hangs.
class HungWindow {
 public:
  HungWindow() : release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, made] {
      window_ = CreateWindowExA(0, "STATIC", "hung program (system test)", WS_OVERLAPPED, 0, 0, 100,
                                50, nullptr, nullptr, nullptr, nullptr);
      SetEvent(made);
      WaitForSingleObject(release_, INFINITE);  // hung: no message is taken meanwhile
      DestroyWindow(window_);
    });
    WaitForSingleObject(made, static_cast<DWORD>(WAIT_LIMIT.count()));
    CloseHandle(made);
  }
  ~HungWindow() {
    SetEvent(release_);
    thread_.join();
    CloseHandle(release_);
  }
  HWND window() const { return window_; }

 private:
  HANDLE release_;
  HWND window_ = nullptr;
  std::thread thread_;
};

class ReliabilityHungWindow : public DriverTest, public ::testing::WithParamInterface<bool> {};

// The locate broadcast, and the fallback that goes to each top-level window in turn, pass
// by a window that does not answer (it was made after Tolm's, so it comes first), and the
// driver registers. An unbounded send would wait on it for ever.
TEST_P(ReliabilityHungWindow, StartPassesByAHungWindow) {
  const bool broadcastAnswered = GetParam();
  tolm->setOptions({.answerLocate = broadcastAnswered});
  HungWindow hung;
  ASSERT_TRUE(hung.window());
  startDriver();
  const auto registration = tolm->waitForMessage(MSG_TOLM_REGISTER, std::chrono::seconds(30));
  ASSERT_TRUE(registration) << "the start stood still at the hung window";
  EXPECT_EQ(registration->lParam, 0x8007);
  EXPECT_EQ(tolm->messages(MSG_LOCATE_TOLM_FALLBACK).empty(), broadcastAnswered);
  EXPECT_TRUE(waitForStartupDone());
}

INSTANTIATE_TEST_SUITE_P(, ReliabilityHungWindow, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Broadcast" : "Fallback"; });

using ReliabilityStartedHelper = DriverTest;

// A script that reads the driver's output sees its end when the driver ends, although the
// trelmo.exe it started runs on: trelmo.exe holds none of the driver's handles. (Under
// Wine every program keeps the Unix standard error of the one that started it, whatever
// its handles say; so the check is on the standard output.)
TEST_F(ReliabilityStartedHelper, TrelmoDoesNotHoldTheDriversOutputOpen) {
  endProcesses(processesNamed("trelmo.exe"));  // so that this driver starts the one that runs
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // The driver and what it starts end with the job, whatever the test did.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  SetEnvironmentVariableA("CC_ROOT", root.path().c_str());
  SetEnvironmentVariableA("CC_SYSTEM", root.system().c_str());
  const std::string program = testProgramFolder() + "\\pellix.exe";
  std::string commandLine = "\"" + program + "\" 7";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = writeEnd;
  startup.hStdError = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION created{};
  const bool started =
      createProcessRetrying(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED, nullptr, root.path().c_str(), &startup, &created);
  SetEnvironmentVariableA("CC_ROOT", nullptr);
  SetEnvironmentVariableA("CC_SYSTEM", nullptr);
  CloseHandle(writeEnd);
  ASSERT_TRUE(started);
  AssignProcessToJobObject(job, created.hProcess);
  tolm->serve(created.dwProcessId, created.hProcess);
  ResumeThread(created.hThread);
  CloseHandle(created.hThread);

  const HWND window = waitForDriverWindow(created.dwProcessId);
  EXPECT_TRUE(window);
  EXPECT_TRUE(waitUntil([] { return !processesNamed("trelmo.exe").empty(); })) << "no trelmo.exe";
  if (window) sendBounded(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(created.hProcess, static_cast<DWORD>(WAIT_LIMIT.count())),
            WAIT_OBJECT_0);
  TerminateProcess(created.hProcess, 0xDEAD);
  CloseHandle(created.hProcess);

  // The pipe breaks once no writer is left: the driver has gone, trelmo.exe must not be one.
  const bool ended = waitUntil([&] {
    char bytes[256];
    DWORD got = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &got, nullptr) && got > 0)
      ReadFile(readEnd, bytes, std::min<DWORD>(got, sizeof bytes), &got, nullptr);
    return !PeekNamedPipe(readEnd, nullptr, 0, nullptr, &got, nullptr);
  });
  EXPECT_FALSE(processesNamed("trelmo.exe").empty()) << "trelmo.exe ended: nothing was proven";
  EXPECT_TRUE(ended) << "the driver's output stayed open after it ended";
  CloseHandle(readEnd);
  CloseHandle(job);  // ends trelmo.exe, which holds the test's own standard error
}

}  // namespace
}  // namespace pellix::systest
