// System tests of pellixctl against the ways a driver, its files and the desktop can let an
// operator down: a driver that is still starting (its data files not open yet), a data file
// that refuses a restore's write, a lock file that is not the driver's (CC_ROOT pointing
// elsewhere) or a driver with locks off, a trace file the disk refuses, and list --json read
// by a strict JSON reader. In each, pellixctl must not report done when nothing was done.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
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

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class PellixctlAttack : public PeerTest {
 protected:
  ToolResult ctl(const std::vector<std::string>& arguments) {
    return runTool(PELLIXCTL, arguments, root.path(), std::chrono::seconds(60));
  }
  std::string scratchFile(const std::string& name, const std::string& content) {
    const std::string path = joinPath(root.path(), name);
    writeFileBytes(path, bytesOf(content));
    return path;
  }

  ScopedDriverEnvironment environment{root.path(), root.system()};
};

// Between its window and its panel the driver registers with Tolm; its data files are not
// open yet, so it answers every slot read with an empty text and a write changes nothing.
// Here Tolm holds the registration: no command may print those empty texts or report a write.
TEST_F(PellixctlAttack, NothingIsDoneToADriverThatHasNotFinishedStarting) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{12, "kept"}}));
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(release, nullptr);
  tolm->setOptions({.whileHandling = [release](const TolmMessage& m) {
    if (m.message == MSG_TOLM_REGISTER) WaitForSingleObject(release, 120000);
  }});
  startDriver();
  ASSERT_TRUE(waitForDriverWindow(driver->processId()));
  const std::string input = scratchFile("restore.txt", "12\tnew\n");
  const std::string starting = "the driver of device 7 has not finished starting";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"read", "7", "12"},
                                             {"dump", "7", "11", "13"},
                                             {"write", "7", "12", "new"},
                                             {"lock", "7", "12", "12", "1"},
                                             {"send", "7", "IW 7 'new' 12"},
                                             {"restore", "7", input}}) {
    SCOPED_TRACE(arguments[0]);
    const ToolResult result = ctl(arguments);
    EXPECT_EQ(result.exitCode, 1u) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(starting), std::string::npos) << result.err;
  }
  SetEvent(release);
  ASSERT_TRUE(waitForStartupDone());
  tolm->setOptions({});
  CloseHandle(release);
  EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == slotFileWith({{12, "kept"}}));
  // Once started, the same restore is done.
  ASSERT_TRUE(waitUntil([&] { return ctl({"read", "7", "12"}).out == "kept\n"; }));
  const ToolResult restore = ctl({"restore", "7", input});
  EXPECT_EQ(restore.exitCode, 0u) << describe(restore);
  EXPECT_EQ(restore.out, "restored 1 slots, 0 unchanged\n");
}

// A write the driver answers is not yet a stored one: a driver that is ending has closed its
// data files, and another writer may change the slot at once. Here another program writes
// slot 20's record of the data file while the driver tells Tolm about the restore's write
// of it. restore reads every written slot back and names the one that does not hold its
// text.
TEST_F(PellixctlAttack, RestoreNamesAWrittenSlotThatDoesNotHoldItsText) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{20, "old"}}));
  ASSERT_TRUE(startDriverAndPanel());
  const std::string path = root.datPath(DEVICE);
  tolm->setOptions({.whileHandling = [path](const TolmMessage& m) {
    if (m.text != "IR 007 020 'twenty'") return;
    const HANDLE data = CreateFileA(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const Bytes record = recordOf("another writer");
    DWORD written = 0;
    SetFilePointer(data, 19 * SLOT_RECORD_BYTES, nullptr, FILE_BEGIN);
    WriteFile(data, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(data);
  }});
  const std::string input = scratchFile("restore.txt", "19\tnineteen\n20\ttwenty\n21\t\n");
  const ToolResult result = ctl({"restore", "7", input});
  tolm->setOptions({});
  EXPECT_EQ(result.exitCode, 1u) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("slot 20 (" + input +
                            " line 2) does not hold its text after the write: it holds "
                            "'another writer'"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("1 of the 2 slots written do not hold the dump's text"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(readFileBytes(path) == slotFileWith({{19, "nineteen"}, {20, "another writer"}}));
}

// lock is checked against the lock file that CC_ROOT and CC_SYSTEM name here. When they
// name another system's file, or the driver's locks are off, what that file holds must not
// decide: with locks off the command was refused; with locks on, a file that the command
// did not change can neither confirm nor deny it.
class PellixctlLockElsewhere : public PellixctlAttack {
 protected:
  // Starts the driver with EnableLocks as given; the other system's lock file says the
  // opposite of what the driver does.
  void start(bool locksOn) {
    elsewhere.createStandardFolders();
    writeFileBytes(elsewhere.lckPath(DEVICE), Bytes(SLOTS_PER_FILE, locksOn ? 0 : 1));
    prepareIni({{"Device", "EnableLocks", locksOn ? "1" : "0"}});
    ASSERT_TRUE(startDriverAndPanel());
  }
  ToolResult lockElsewhere(const std::vector<std::string>& arguments) {
    SetEnvironmentVariableA("CC_ROOT", elsewhere.path().c_str());
    const ToolResult result = ctl(arguments);
    SetEnvironmentVariableA("CC_ROOT", root.path().c_str());
    return result;
  }
  const CcRoot elsewhere;
};

TEST_F(PellixctlLockElsewhere, WithLocksOffTheLockIsRefusedWhateverTheFileHolds) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  const std::string off = "pellixctl: locks are off (EnableLocks=0)\n";
  ToolResult result = lockElsewhere({"lock", "7", "12", "12", "1"});
  EXPECT_EQ(result.exitCode, 1u) << describe(result);
  EXPECT_EQ(result.err, off);
  // An unlock is refused as well, though the slot is unlocked.
  result = ctl({"lock", "7", "12", "12", "0"});
  EXPECT_EQ(result.exitCode, 1u) << describe(result);
  EXPECT_EQ(result.err, off);
}

TEST_F(PellixctlLockElsewhere, WithLocksOnAFileTheLockDidNotChangeIsNotJudged) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  const ToolResult result = lockElsewhere({"lock", "7", "12", "12", "1"});
  EXPECT_EQ(result.exitCode, 0u) << describe(result);
  EXPECT_NE(result.err.find("pellixctl: note: the effect was not checked: the lock file '" +
                            elsewhere.lckPath(DEVICE) + "' did not change"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ctl({"locks", "7"}).out, "12\n");
}

// A trace file that the disk refuses ends the trace with the reason, exit 1, instead of
// losing every line while it runs on. (Wine's Z: drive reaches /dev/full, a file that
// refuses every write as a full disk does.)
TEST_F(PellixctlAttack, TraceEndsWithTheReasonWhenItsFileRefusesTheWrite) {
  const std::string full = "Z:\\dev\\full";
  const HANDLE probe = CreateFileA(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no file that refuses every write here";
  CloseHandle(probe);
  ChildProcess trace(PELLIXCTL, {"trace", "--file", full}, root.path());
  ASSERT_TRUE(waitUntil([&] { return trace.err().find("tracing") != std::string::npos; }))
      << trace.err();
  OutputDebugStringA("<ID>-a line for a full disk\n");
  EXPECT_TRUE(trace.waitForExit(std::chrono::seconds(20))) << trace.err();
  if (!trace.exitCode()) trace.terminate();
  EXPECT_EQ(trace.exitCode(), 1u);
  EXPECT_NE(trace.err().find("pellixctl: cannot write the trace file '" + full + "'"),
            std::string::npos)
      << trace.err();
}

// A roll-over that cannot move F aside (another program holds F.1 open) ends the trace with
// the reason; F keeps every line it had, rather than being opened afresh over them.
TEST_F(PellixctlAttack, TraceThatCannotRollOverEndsAndKeepsTheLinesItHad) {
  const std::string file = joinPath(root.path(), "held.log");
  const std::string older = file + ".1";
  const std::string olderText = "an older trace\n";
  writeFileBytes(older, Bytes(olderText.begin(), olderText.end()));
  const HANDLE held = CreateFileA(older.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ChildProcess trace(PELLIXCTL, {"trace", "--file", file, "--max-size", "1000"}, root.path());
  ASSERT_TRUE(waitUntil([&] { return trace.err().find("tracing") != std::string::npos; }))
      << trace.err();
  // About 100 bytes each once stamped: one of the first 12 takes F past 1000 bytes.
  for (int i = 0; i < 12; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "<ID>-held line %02d ..................................\n", i);
    OutputDebugStringA(line);
  }
  EXPECT_TRUE(trace.waitForExit(std::chrono::seconds(20))) << trace.err();
  CloseHandle(held);
  if (!trace.exitCode()) trace.terminate();
  EXPECT_EQ(trace.exitCode(), 1u);
  EXPECT_NE(trace.err().find("pellixctl: cannot roll the trace file '" + file + "' over to '" +
                             older + "'"),
            std::string::npos)
      << trace.err();
  const std::string kept = readFileText(file).value_or("");
  for (int i = 0; i < 6; ++i) {
    char line[20];
    std::snprintf(line, sizeof line, "held line %02d", i);
    EXPECT_NE(kept.find(line), std::string::npos) << kept;
  }
  EXPECT_EQ(readFileText(older).value_or(""), olderText);
}

// list --json is read by programs: it must be JSON, with the panel's counters ("00000003")
// as plain numbers and a title's bytes past ASCII as \u escapes (JSON is UTF-8). The window
// here copies the driver's class with a title of such bytes.
TEST_F(PellixctlAttack, ListJsonIsJsonForCountersAndTitlesOfAnyBytes) {
  ASSERT_TRUE(startDriverAndPanel());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendText("IW 7 'x' 1"));
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "Pellix";
  RegisterClassA(&windowClass);
  const HWND fake = CreateWindowExA(0, "Pellix", "ID_008 - caf\xe9 \x7f", WS_OVERLAPPED, 0, 0, 0, 0,
                                    nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(fake, nullptr);
  const ToolResult list = ctl({"list", "--json"});
  DestroyWindow(fake);
  UnregisterClassA("Pellix", windowClass.hInstance);
  EXPECT_EQ(list.exitCode, 0u) << describe(list);
  const std::string rx = std::to_string(std::stoi(panelText(IDC_RX_COUNT)));
  EXPECT_NE(list.out.find(",\"rx\":" + rx + ",\"tx\":"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"title\":\"ID_008 - caf\\u00e9 \\u007f\""), std::string::npos)
      << list.out;
  for (unsigned char c : list.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int{c};
}

}  // namespace
}  // namespace pellix::systest
