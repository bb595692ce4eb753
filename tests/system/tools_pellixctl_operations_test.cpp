// System tests of pellixctl's operations commands against running drivers: write and lock
// check their effect and name the reason when the driver left it undone (a locked slot,
// locks switched off, an external control that took the command) and say when the check
// cannot know (a write that went to an external driver); locks lists the lock file; list
// shows every driver; close returns once the driver's process has ended, or at once with
// --no-wait; trace prints the drivers' debug output with the device and process id, filtered
// by device, rolls its file over at a size, and refuses to run beside another listener.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness/driver_process.h"
#include "harness/peer_test.h"
#include "harness/reliability_support.h"
#include "harness/slot_records.h"
#include "harness/tool_run.h"
#include "resources/resource_ids.h"

namespace pellix::systest {
namespace {

constexpr char PELLIXCTL[] = "pellixctl.exe";

class PellixctlOperations : public PeerTest {
 protected:
  ToolResult ctl(const std::vector<std::string>& arguments) {
    return runTool(PELLIXCTL, arguments, root.path());
  }
  // Runs each case's pellixctl command and checks its exit code, stdout and stderr.
  struct Case {
    std::vector<std::string> arguments;
    DWORD exitCode;
    std::string out;
    std::string err;  // a part of stderr; empty: stderr empty
  };
  void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string name;
      for (const auto& word : c.arguments) name.append(word).append(1, ' ');
      SCOPED_TRACE(name);
      const ToolResult result = ctl(c.arguments);
      EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
      EXPECT_EQ(result.out, c.out);
      if (c.err.empty()) {
        EXPECT_EQ(result.err, "");
      } else {
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
      }
    }
  }

  ScopedDriverEnvironment environment{root.path(), root.system()};
};

TEST_F(PellixctlOperations, WriteAndLockCheckTheirEffectAgainstTheLockFile) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  ASSERT_TRUE(startDriverAndPanel());
  expectCases({
      {{"write", "7", "12", "Before"}, 0, "", ""},
      {{"lock", "7", "11", "13", "1"}, 0, "", ""},
      {{"locks", "7"}, 0, "11-13\n", ""},
      {{"write", "7", "12", "Refused"}, 1, "", "pellixctl: slot 12 is locked\n"},
      {{"read", "7", "12"}, 0, "Before\n", ""},
      {{"lock", "7", "12", "12", "0"}, 0, "", ""},
      {{"locks", "7"}, 0, "11\n13\n", ""},
      {{"locks", "7", "12", "12"}, 0, "", ""},
      {{"write", "7", "12", "After"}, 0, "", ""},
      // The slot already holds the text: the write's effect is there.
      {{"write", "7", "12", "After"}, 0, "", ""},
  });
  const auto locks = readFileBytes(root.lckPath(DEVICE));
  ASSERT_TRUE(locks && locks->size() == SLOTS_PER_FILE);
  EXPECT_EQ((*locks)[10], 1);
  EXPECT_EQ((*locks)[11], 0);
  EXPECT_EQ((*locks)[12], 1);
}

TEST_F(PellixctlOperations, LockWithLocksOffSaysSo) {
  prepareIni({{"Device", "EnableLocks", "0"}});
  ASSERT_TRUE(startDriverAndPanel());
  expectCases({
      {{"lock", "7", "1", "4", "1"}, 1, "", "pellixctl: locks are off (EnableLocks=0)\n"},
      {{"locks", "7"}, 0, "", ""},
      {{"write", "7", "1", "free"}, 0, "", ""},
  });
}

TEST_F(PellixctlOperations, AnExternalControlTakesWriteAndLock) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* control = startPeer({"--role", "control"});
  ASSERT_TRUE(control);
  const std::string taken = "pellixctl: an external control took the command\n";
  expectCases({
      {{"write", "7", "12", "x"}, 1, "", taken},
      {{"lock", "7", "12", "12", "1"}, 1, "", taken},
      {{"locks", "7"}, 0, "", ""},
  });
  EXPECT_TRUE(control->waitForLine("control-command \"IL 7 12 12 1\""));
}

// A write that went to an external driver is that driver's to make: exit 0 and a note,
// whether it writes the slot back later or not.
TEST_F(PellixctlOperations, AWriteForwardedToAnExternalDriverIsNotJudged) {
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* peer = startPeer({"--write-answer", "1"});
  ASSERT_TRUE(peer);
  expectCases({{{"write", "7", "12", "x"},
                0,
                "",
                "pellixctl: note: the write went to the external driver of device 7"}});
  EXPECT_TRUE(peer->waitForLine("write slot=12 \"x\" -> 1"));
}

TEST_F(PellixctlOperations, ListShowsTheDriverAndCloseWaitsForItsProcess) {
  ASSERT_TRUE(startDriverAndPanel());
  char window[32];
  std::snprintf(window, sizeof window, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(driverWindow())));
  const std::string pid = std::to_string(driver->processId());
  ToolResult list = ctl({"list"});
  EXPECT_EQ(list.exitCode, 0u) << describe(list);
  EXPECT_EQ(list.out, "device=7 title=\"ID_007 - TXRX - V" PELLIX_VERSION_TEXT
                      "\" mode=txrx driver=internal control=internal rx=" +
                          panelText(IDC_RX_COUNT) + " tx=" + panelText(IDC_TX_COUNT) +
                          " pid=" + pid + " window=" + window + " table=ok state=serving\n");
  list = ctl({"list", "--json"});
  EXPECT_EQ(list.exitCode, 0u) << describe(list);
  EXPECT_EQ(list.out.rfind("[{\"device\":7,\"title\":\"ID_007 - TXRX - V", 0), 0u) << list.out;
  EXPECT_NE(list.out.find(",\"mode\":\"txrx\",\"driver\":\"internal\",\"control\":\"internal\""),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find(",\"pid\":" + pid + ",\"window\":\"" + window +
                          "\",\"table\":\"ok\",\"state\":\"serving\",\"box\":null}]"),
            std::string::npos)
      << list.out;

  const ToolResult close = ctl({"close", "7"});
  EXPECT_EQ(close.exitCode, 0u) << describe(close);
  EXPECT_TRUE(driver->exited()) << "close returned before the driver's process ended";
  EXPECT_EQ(driver->exitCode(), 0u);
  expectCases({{{"list"}, 0, "no Pellix driver runs on this desktop\n", ""},
               {{"list", "--json"}, 0, "[]\n", ""}});
}

// --no-wait returns once the close request is handed over, while the driver may still be
// ending: here Tolm holds the driver's deregistration past pellixctl's send limit.
TEST_F(PellixctlOperations, CloseNoWaitReturnsWhileTheDriverIsStillEnding) {
  ASSERT_TRUE(startDriverAndPanel());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(release, nullptr);
  tolm->setOptions({.whileHandling = [release](const TolmMessage& m) {
    if (m.message == MSG_TOLM_DEREGISTER) WaitForSingleObject(release, 40000);
  }});
  const ToolResult close =
      runTool(PELLIXCTL, {"close", "7", "--no-wait"}, root.path(), std::chrono::seconds(30));
  const bool endedFirst = driver->exited();
  SetEvent(release);
  EXPECT_EQ(close.exitCode, 0u) << describe(close);
  EXPECT_EQ(close.out + close.err, "");
  EXPECT_FALSE(endedFirst) << "close --no-wait waited for the driver's end";
  EXPECT_TRUE(driver->waitForExit());
  EXPECT_EQ(driver->exitCode(), 0u);
  tolm->setOptions({});
  CloseHandle(release);
}

// With --file, trace rolls the file over to F.1 before a line would take it past
// --max-size: no line is lost or split, and the newest lines are in F.
TEST_F(PellixctlOperations, TraceFileRollsOverAtItsSize) {
  const std::string file = joinPath(root.path(), "rolled.log");
  ChildProcess trace(PELLIXCTL, {"trace", "--file", file, "--max-size", "1000"}, root.path());
  ASSERT_TRUE(waitUntil([&] { return trace.err().find("tracing") != std::string::npos; }))
      << trace.err();
  // Lines of this process in the driver's form, about 100 bytes each once stamped.
  constexpr int LINES = 40;
  for (int i = 0; i < LINES; ++i) {
    char line[80];
    std::snprintf(line, sizeof line,
                  "<ID>-roll-over line %02d ..................................\n", i);
    OutputDebugStringA(line);
  }
  EXPECT_TRUE(waitUntil([&] {
    return readFileText(file).value_or("").find("line 39 ") != std::string::npos;
  })) << readFileText(file).value_or("(none)");
  const std::string older = readFileText(file + ".1").value_or("");
  const std::string newer = readFileText(file).value_or("");
  std::vector<int> numbers;
  for (const std::string* text : {&older, &newer}) {
    EXPECT_LE(text->size(), 1000u);
    std::size_t at = 0;
    for (std::size_t end; (end = text->find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text->substr(at, end - at);
      const std::size_t number = line.find("roll-over line ");
      ASSERT_NE(number, std::string::npos) << line;
      EXPECT_NE(line.find(" dev=? pid=" + std::to_string(GetCurrentProcessId()) +
                          " [not a Pellix driver] <ID>-"),
                std::string::npos)
          << line;
      numbers.push_back(std::stoi(line.substr(number + 15, 2)));
    }
    EXPECT_EQ(at, text->size()) << "a line was split";
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_GT(numbers.size(), 10u) << "the older file was not kept";
  for (std::size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(numbers[i], LINES - static_cast<int>(numbers.size()) + static_cast<int>(i));
}

// trace needs drivers that no debugger watches (a debugger takes their debug output), so
// the driver runs as a plain child process, against tolm-sim.
TEST_F(PellixctlOperations, TracePrintsTheLinesOfTheDevicesAskedFor) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  tolm.reset();
  ChildProcess tolmSim("tolm-sim.exe", {"--serve"}, root.path());
  ASSERT_TRUE(tolmSim.waitForOut([](const std::string& out) { return out.find("ready") == 0; }))
      << tolmSim.err();
  const auto tracing = [](const ChildProcess& trace) {
    return waitUntil([&] { return trace.err().find("tracing") != std::string::npos; });
  };
  const std::string of7 = joinPath(root.path(), "trace7.log");
  auto trace7 = std::make_unique<ChildProcess>(
      PELLIXCTL, std::vector<std::string>{"trace", "7", "--file", of7}, root.path());
  ASSERT_TRUE(tracing(*trace7)) << trace7->err();
  // Windows has one debug output listener at a time.
  const ToolResult second = ctl({"trace"});
  EXPECT_EQ(second.exitCode, 1u) << describe(second);
  EXPECT_NE(second.err.find("another program listens to the debug output"), std::string::npos)
      << second.err;

  ChildProcess pellix("pellix.exe", {"7"}, root.path());
  ASSERT_TRUE(pellix.started()) << pellix.startError();
  const std::string head = " dev=7 pid=" + std::to_string(pellix.processId()) + " <ID>-";
  EXPECT_TRUE(waitUntil([&] {
    return readFileText(of7).value_or("").find(head + "Creating Dialog\n") != std::string::npos;
  })) << readFileText(of7).value_or("(none)");
  const std::string text = readFileText(of7).value_or("");
  for (const char* line : {"Trying to attach to Tolm", "Attempting to register device 7"})
    EXPECT_NE(text.find(head + line + "\n"), std::string::npos) << line << "\n" << text;
  // Each line: "YYYY-MM-DD HH:MM:SS.mmm dev=7 pid=N <ID>-text".
  const std::size_t first = text.find(head);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(first, 23u) << text.substr(0, 80);
  trace7.reset();

  // Another device's trace: device 7's lock command leaves it empty.
  const std::string of8 = joinPath(root.path(), "trace8.log");
  ChildProcess trace8(PELLIXCTL, {"trace", "8", "--file", of8}, root.path());
  ASSERT_TRUE(tracing(trace8)) << trace8.err();
  const ToolResult lock = ctl({"lock", "7", "1", "1", "1"});
  EXPECT_EQ(lock.exitCode, 0u) << describe(lock);
  const ToolResult close = ctl({"close", "7"});
  EXPECT_EQ(close.exitCode, 0u) << describe(close);
  Sleep(2500);  // past the wait for a process's device
  EXPECT_EQ(readFileText(of8).value_or(""), "");
}

// Every tool: 0 done, 1 failed with the reason on stderr, 2 a bad command line; --version
// prints the tool's name and the project's version.
TEST(ToolsCommandLine, ExitCodesMeanTheSameInEveryTool) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    DWORD exitCode;
    std::string out;  // the start of stdout
    std::string err;  // a part of stderr
  };
  const std::string version = " " PELLIX_VERSION_TEXT;
  const Case cases[] = {
      {"pellixctl.exe", {"--version"}, 0, "pellixctl" + version, ""},
      {"tolm-sim.exe", {"--version"}, 0, "tolm-sim" + version, ""},
      {"peer-sim.exe", {"--version"}, 0, "peer-sim" + version, ""},
      {"trelmo.exe", {"--version"}, 0, "trelmo" + version, ""},
      {"pellixctl.exe", {"read", "987", "1"}, 1, "", "no driver serves device 987"},
      {"tolm-sim.exe",
       {"--timeout", "5", "send", "987", "IW 987 'x' 1"},
       1,
       "error send",
       "tolm-sim: send device=987: no driver window"},
      {"peer-sim.exe",
       {"--device", "987", "--wait-driver", "1"},
       1,
       "exit reason=no-driver",
       "peer-sim: no driver serves device 987 (looked for 1 s)"},
      {"pellixctl.exe", {"read", "987"}, 2, "", "usage: pellixctl read DEV SLOT"},
      {"tolm-sim.exe", {"--bogus"}, 2, "", "unknown option '--bogus'"},
      {"peer-sim.exe", {"--device", "987", "--bogus"}, 2, "", "unknown option '--bogus'"},
      {"peer-sim.exe", {"--ns-reply-inside", "--device", "987"}, 2, "", "needs --ns-reply"},
      {"pellixctl.exe", {"write", "987", "1", "it's"}, 2, "", "a quote is stored through restore"},
  };
  const CcRoot scratch;
  for (const Case& c : cases) {
    std::string name = c.program;
    for (const auto& word : c.arguments) name.append(1, ' ').append(word);
    SCOPED_TRACE(name);
    const ToolResult result = runTool(c.program, c.arguments, scratch.path());
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << describe(result);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << describe(result);
  }
}

// The version resource of each shipped program, as Explorer's Details tab shows it.
TEST(ToolsCommandLine, ShippedProgramsCarryTheVersion) {
  for (const char* program : {"pellix.exe", "pellixctl.exe", "tolm-sim.exe", "peer-sim.exe",
                              "trelmo.exe", "trelmolib.dll", "RARAZAD32.dll"}) {
    SCOPED_TRACE(program);
    const std::string path = testProgramFolder() + "\\" + program;
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeA(path.c_str(), &ignored));
    ASSERT_FALSE(info.empty()) << "no VERSIONINFO";
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    for (const char* key : {"FileVersion", "ProductVersion", "OriginalFilename"}) {
      char* value = nullptr;
      UINT length = 0;
      const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
      ASSERT_TRUE(
          VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
          << key;
      EXPECT_STREQ(value, std::string(key) == "OriginalFilename" ? program : PELLIX_VERSION_TEXT)
          << key;
    }
  }
}

}  // namespace
}  // namespace pellix::systest
