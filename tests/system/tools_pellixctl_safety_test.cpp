// System tests of pellixctl's backup road against loss: every output that cannot be written
// whole (Wine's Z:\dev\full, the Linux /dev/full: every write fails with a full disk) ends
// the command with exit 1 and the reason; a dump cut short or altered, or one of another
// device, is refused whole by restore, with nothing written; the dump reads the data file
// directly only when it is the one the driver serves; backup and restore-backup.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/command_line.h"
#include "harness/create_process.h"
#include "harness/driver_process.h"
#include "harness/driver_test.h"
#include "harness/reliability_support.h"
#include "harness/slot_records.h"
#include "harness/tool_run.h"
#include "harness/wait.h"
#include "tools_dump_lines.h"
#include "tools_pellixctl_fixture.h"

namespace pellix::systest {
namespace {

constexpr char FULL_DISK[] = "Z:\\dev\\full";


// Runs pellixctl with its stdout on the file `outputPath` (opened as it is, not emptied);
// its exit code and stderr.
ToolResult runInto(const std::vector<std::string>& arguments, const std::string& outputPath,
                   const std::string& scratchFolder) {
  ToolResult result;
  const std::string program = testProgramFolder() + "\\" + PELLIXCTL;
  std::string commandLine = quoteArgument(program);
  for (const auto& argument : arguments) commandLine.append(1, ' ').append(quoteArgument(argument));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::string errPath = joinPath(scratchFolder, "into.err");
  HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    result.startError = "cannot open " + outputPath;
    for (HANDLE h : {out, err})
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return result;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  const bool started = createProcessRetrying(program.c_str(), commandLine.data(), nullptr, nullptr,
                                             TRUE, 0, nullptr, nullptr, &startup, &child);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) {
    result.startError = "cannot start " + program;
    return result;
  }
  CloseHandle(child.hThread);
  if (WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    result.exitCode = code;
  } else {
    TerminateProcess(child.hProcess, 0xDEAD);
    WaitForSingleObject(child.hProcess, 10000);
  }
  CloseHandle(child.hProcess);
  result.err = readFileText(errPath).value_or("");
  return result;
}

class PellixctlSafety : public PellixctlFixture {};

// Every command that prints, with its stdout on a full disk: exit 1 and the reason, never 0
// with a cut output. Without the checks, each of them exited 0.
TEST_F(PellixctlSafety, OutputOnAFullDiskEndsWithExit1AndTheReason) {
  const HANDLE full = CreateFileA(FULL_DISK, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (full == INVALID_HANDLE_VALUE)
    GTEST_SKIP() << FULL_DISK << " cannot be opened here (Wine maps it to the Linux /dev/full)";
  CloseHandle(full);
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{1, "one"}, {4096, "last"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string trace = joinPath(root.path(), "trace.txt");
  struct Case {
    std::vector<std::string> arguments;
    const char* reason;
  };
  const Case cases[] = {
      {{"dump", "7"}, "cannot write the output"},
      {{"dump", "7", "1", "1"}, "cannot write the output"},
      {{"read", "7", "1"}, "cannot write the output"},
      {{"file-dump", root.datPath(DEVICE)}, "cannot write the output"},
      {{"file-stat", root.datPath(DEVICE)}, "cannot write the output"},
      {{"mode", "7"}, "cannot write the output"},
      {{"list"}, "cannot write the output"},
      {{"list", "--json"}, "cannot write the output"},
      {{"--help"}, "cannot write the output"},
      {{"--version"}, "cannot write the output"},
      {{"dump", "--help"}, "cannot write the output"},
      {{"backup", root.path(), "7"}, "cannot write the output"},
  };
  ScopedDriverEnvironment environment{root.path(), root.system()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    const ToolResult result = runInto(c.arguments, FULL_DISK, root.path());
    EXPECT_EQ(result.exitCode, 1u) << describe(result);
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
}

// A real dump of the device, cut or altered in each way: restore refuses it whole and
// writes nothing; the same dump whole, and a dump of an older version (no header, no end
// line), still restore.
TEST_F(PellixctlSafety, RestoreRefusesACutOrAlteredDumpAndWritesNothing) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{12, "Camera 1"}, {13, "Camera 2"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string dump = ok({"dump", "7", "11", "14"});
  ASSERT_NE(dump.find("14\t\n# end of dump: 4 slots sha256="), std::string::npos) << dump;
  ASSERT_TRUE(dump.ends_with("\n")) << dump;
  const std::string header = dump.substr(0, dump.find('\n') + 1);
  const std::string slots = slotLinesOf(dump);
  ASSERT_EQ(slots, "11\t\n12\tCamera 1\n13\tCamera 2\n14\t\n");
  // Before each case slot 13 is changed: every restore that is taken writes it back.
  ASSERT_EQ(ok({"write", "7", "13", "changed"}), "");
  const Bytes changed = readFileBytes(root.datPath(DEVICE)).value_or(Bytes{});

  std::string otherDevice = dump;
  otherDevice.replace(otherDevice.find("device=7"), 8, "device=6");
  std::string edited = dump;
  edited.replace(edited.find("Camera 2"), 8, "Camera 3");
  std::string outOfRange = dump;
  outOfRange.replace(outOfRange.find("\n14\t"), 4, "\n15\t");
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    const char* reason;  // nothing: restored
    const char* slot13 = "Camera 2";  // what a restore puts there
    const char* warning = nullptr;    // a part of the warning line of a restore
  };
  const Case cases[] = {
      {"cut inside the last slot line",
       header + "11\t\n12\tCamera 1\n13\tCamer",
       {},
       "no line feed"},
      {"cut inside the end line", dump.substr(0, dump.size() - 5), {}, "no line feed"},
      {"cut at a line's end", header + "11\t\n12\tCamera 1\n13\tCamera 2\n", {}, "no end line"},
      {"a slot line taken out",
       header + "11\t\n13\tCamera 2\n14\t\n# end of dump: 4 slots\n",
       {},
       "says 4 slots, the dump holds 3"},
      {"old dump cut inside a line", "12\tCamera 1\n13\tCamer", {}, "no line feed"},
      {"another device's dump", otherDevice, {}, "is a dump of device 6, not of 7"},
      {"another device's dump, made so by hand", otherDevice, {"--device-mismatch-ok"},
       "checksum does not match"},
      {"another device's dump, told and edited", otherDevice,
       {"--device-mismatch-ok", "--edited"}, nullptr, "Camera 2", "restored as edited"},
      {"a text changed", edited, {}, "checksum does not match"},
      {"a text changed on purpose", edited, {"--edited"}, nullptr, "Camera 3",
       "restored as edited"},
      {"a slot renumbered past the header's range", outOfRange, {"--edited"},
       "slot 15 is outside the header's range 11-14"},
      {"the header made to look like a comment", " " + dump, {}, "looks like a dump header"},
      {"the whole dump", dump, {}, nullptr},
      {"an old dump", slots, {}, nullptr, "Camera 2", "carries no checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ok({"write", "7", "13", "changed"}), "");
    std::vector<std::string> arguments = {"restore", "7", scratchFile("in.txt", c.input)};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ToolResult result = ctl(arguments);
    if (c.reason == nullptr) {
      EXPECT_EQ(result.exitCode, 0u) << describe(result);
      EXPECT_EQ(result.out, "restored 1 slots, 3 unchanged\n");
      EXPECT_EQ(slotLinesOf(ok({"dump", "7", "13", "13"})), "13\t" + std::string(c.slot13) + "\n");
      if (c.warning)
        EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
      else
        EXPECT_EQ(result.err, "");
      continue;
    }
    EXPECT_EQ(result.exitCode, 1u) << describe(result);
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was restored"), std::string::npos) << result.err;
    EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == changed) << "a refused restore wrote";
  }
}

// The dump reads the data file directly only when it is the one the driver serves; a file
// at the place CC_ROOT names here that is not the driver's (another file held open for
// writing as the driver holds its own: with other texts, or with the same texts in every slot
// but one that a sample could miss; or a copy held by no program) gives way to the driver's own
// answers. In every case the dump is what the driver serves.
TEST_F(PellixctlSafety, DumpReadsTheDataFileOnlyWhenItIsTheDriversOwn) {
  const std::vector<std::pair<int, std::string>> texts = {
      {1, "one"}, {700, "seven hundred"}, {4096, "last"}};
  writeFileBytes(root.datPath(DEVICE), slotFileWith(texts));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string served = "1\tone\n2\t\n";
  const CcRoot elsewhere{"studio1"};
  elsewhere.createStandardFolders();
  struct Case {
    const char* name;
    std::string root;
    Bytes file;  // written at `root`'s data file first, when not empty
    bool held;   // the test holds that file open for writing
    const char* source;
  };
  const Case cases[] = {
      {"the driver's own file", root.path(), {}, false, "source=file"},
      {"another file with other texts, held open", elsewhere.path(),
       slotFileWith({{1, "other"}, {4096, "last"}}), true, "source=driver"},
      {"another file, its only text elsewhere, held open", elsewhere.path(),
       slotFileWith({{1, "one"}, {4096, "last"}}), true, "source=driver"},
      {"a copy held by no program", elsewhere.path(), slotFileWith(texts), false, "source=driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = joinPath(c.root, "studio1\\data\\DEV_007.DAT");
    if (!c.file.empty()) writeFileBytes(path, c.file);
    HANDLE holder = c.held ? CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr)
                           : INVALID_HANDLE_VALUE;
    ScopedDriverEnvironment environment{c.root, "studio1"};
    const std::string dump = ok({"dump", "7"});
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    EXPECT_NE(dump.find(c.source), std::string::npos) << dump.substr(0, 200);
    EXPECT_EQ(slotLinesOf(dump).substr(0, served.size()), served);
    EXPECT_NE(dump.find("\n700\tseven hundred\n"), std::string::npos);
  }
}

// backup writes the dump and copies of the INI and the lock file per device, and names the
// device it could not back up; restore-backup puts the slots back through the driver and
// says how to put back the settings and locks.
TEST_F(PellixctlSafety, BackupAndRestoreBackup) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{5, "five"}, {4096, "last"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  ScopedDriverEnvironment environment{root.path(), root.system()};
  const std::string folder = joinPath(root.path(), "backups");
  createFolder(folder);

  const ToolResult some = ctl({"backup", folder, "7,987"});
  EXPECT_EQ(some.exitCode, 1u) << describe(some);
  EXPECT_NE(some.err.find("could not back up device(s) 987"), std::string::npos) << some.err;
  EXPECT_EQ(some.out.rfind("device 7: " + folder + "\\DEV_007_", 0), 0u) << some.out;

  const ToolResult all = ctl({"backup", folder, "--all"});
  EXPECT_EQ(all.exitCode, 0u) << describe(all);
  WIN32_FIND_DATAA found{};
  std::string newest;
  HANDLE search = FindFirstFileA((folder + "\\DEV_007_*.dump").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do newest = std::max(newest, std::string(found.cFileName));
  while (FindNextFileA(search, &found));
  FindClose(search);
  const std::string stem = joinPath(folder, newest.substr(0, newest.size() - 5));
  EXPECT_TRUE(readFileBytes(stem + ".ini") == readFileBytes(root.iniPath(DEVICE)));
  EXPECT_TRUE(readFileBytes(stem + ".lck") == readFileBytes(root.lckPath(DEVICE)));
  const auto dump = readFileText(stem + ".dump");
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->rfind("# pellix-dump device=7 first=1 last=4096 slots=4096 ", 0), 0u);
  EXPECT_NE(dump->find("4096\tlast\n# end of dump: 4096 slots sha256="), std::string::npos);

  ASSERT_EQ(ok({"write", "7", "5", "changed"}), "");
  const ToolResult back = ctl({"restore-backup", folder, "7"});
  EXPECT_EQ(back.exitCode, 0u) << describe(back);
  EXPECT_EQ(back.out.rfind("restored 1 slots, 4095 unchanged\n", 0), 0u) << back.out;
  EXPECT_NE(back.out.find("pellixctl close 7"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find(stem + ".ini"), std::string::npos) << back.out;
  EXPECT_EQ(slotLinesOf(ok({"dump", "7", "5", "5"})), "5\tfive\n");
  const ToolResult none = ctl({"restore-backup", folder, "8"});
  EXPECT_EQ(none.exitCode, 1u) << describe(none);
  EXPECT_NE(none.err.find("holds no backup of device 8"), std::string::npos) << none.err;
}

// Debug output that no driver wrote, with a line feed that would forge a driver's line and
// a terminal's escape sequence: trace marks it and prints it as one line, escaped. A trace
// whose output (its file, or stdout) is a full disk ends with exit 1 and the reason.
TEST_F(PellixctlSafety, TraceMarksForeignLinesEscapesThemAndFailsOnAFullDisk) {
  const std::string file = joinPath(root.path(), "trace.log");
  {
    ChildProcess trace(PELLIXCTL, {"trace", "--file", file}, root.path());
    ASSERT_TRUE(waitUntil([&] { return trace.err().find("tracing") != std::string::npos; }))
        << trace.err();
    OutputDebugStringA("<ID>-forged\n2026-12-17 10:00:00.000 dev=7 pid=1 <ID>-fake\x1b[2J\x9b\n");
    EXPECT_TRUE(waitUntil(
        [&] { return readFileText(file).value_or("").find("fake") != std::string::npos; }));
  }
  const std::string text = readFileText(file).value_or("");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find(" dev=? pid=" + std::to_string(GetCurrentProcessId()) +
                      " [not a Pellix driver] <ID>-forged\\x0a2026-12-17 10:00:00.000 dev=7 "
                      "pid=1 <ID>-fake\\x1b[2J\\x9b\n"),
            std::string::npos)
      << text;

  const HANDLE full = CreateFileA(FULL_DISK, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (full == INVALID_HANDLE_VALUE) GTEST_SKIP() << FULL_DISK << " cannot be opened here";
  CloseHandle(full);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      OutputDebugStringA("<ID>-a line for a full disk\n");
      Sleep(50);
    }
  });
  ChildProcess toFile(PELLIXCTL, {"trace", "--file", FULL_DISK}, root.path());
  EXPECT_TRUE(toFile.waitForExit());
  const ToolResult toStdout = runInto({"trace"}, FULL_DISK, root.path());
  done = true;
  writer.join();
  EXPECT_EQ(toFile.exitCode(), 1u) << toFile.err();
  EXPECT_NE(toFile.err().find("cannot write the trace file"), std::string::npos) << toFile.err();
  EXPECT_EQ(toStdout.exitCode, 1u) << describe(toStdout);
  EXPECT_NE(toStdout.err.find("cannot write the output"), std::string::npos) << toStdout.err;
}

// list asks every driver at once: a hung one shows not-responding, an expected device that
// no driver serves shows missing, and --expect exits 1 exactly when an expected device is
// not serving.
TEST_F(PellixctlSafety, ListShowsHungAndMissingDevicesAndExpectFailsOnThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> hung{nullptr};
  // A window titled as device 8's driver, on a thread that then answers nothing.
  std::thread holder([&] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "Pellix";
    RegisterClassA(&windowClass);
    hung = CreateWindowExA(0, "Pellix", "ID_008 - TXRX - V1.0.0.1", WS_OVERLAPPED, 0, 0, 0, 0,
                           nullptr, nullptr, windowClass.hInstance, nullptr);
    WaitForSingleObject(release, 120000);
    DestroyWindow(hung);
    UnregisterClassA("Pellix", windowClass.hInstance);
  });
  ASSERT_TRUE(waitUntil([&] { return hung.load() != nullptr; }));
  struct Case {
    std::vector<std::string> arguments;
    DWORD exitCode;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"list"}, 0, {"device=7 ", " state=serving\n", "device=8 ", " state=not-responding\n"}},
      {{"list", "--expect", "7"}, 0, {" state=serving\n"}},
      {{"list", "--expect", "7-9"}, 1, {"state=not-responding\n", "device=9 state=missing\n"}},
      {{"list", "--expect", "7,9", "--json"},
       1,
       {"\"state\":\"serving\"", "{\"device\":9,\"state\":\"missing\"}"}},
      {{"list", "--expect", "8"}, 1, {"device=8 ", "mode=? "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ToolResult result = ctl(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    for (const std::string& part : c.shown)
      EXPECT_NE(result.out.find(part), std::string::npos) << part << " in " << result.out;
  }
  SetEvent(release);
  holder.join();
  CloseHandle(release);
}

// A driver whose start failed waits at its error box: list shows the box's text.
TEST_F(PellixctlSafety, ListShowsTheErrorBoxOfAFailedStart) {
  tolm.reset();
  startDriver();
  ToolResult result;
  EXPECT_TRUE(waitUntil([&] {
    result = ctl({"list", "--expect", "7"});
    return result.out.find("state=error-box") != std::string::npos;
  })) << describe(result);
  EXPECT_EQ(result.exitCode, 1u) << describe(result);
  EXPECT_NE(result.out.find("box=\"Cannot find"), std::string::npos) << result.out;
  EXPECT_TRUE(dismissErrorBox());
  waitForExitCode();
}

// A driver whose start failed waits at its box with its title set, whatever the step that
// failed: list shows it under its device and close reaches it and ends it. Before the title
// was set ahead of the INI's read, a held INI left the title empty, and close answered "no
// driver serves device 7".
TEST_F(PellixctlSafety, CloseReachesADriverWaitingAtTheBoxOfAFailedStart) {
  struct Case {
    const char* name;
    bool holdIni;   // another program holds the INI exclusively
    bool noTolm;    // no Tolm answers
    const char* box;
  };
  const Case cases[] = {
      {"held INI", true, false, "Unable to read configuration file"},
      {"no Tolm", false, true, "Cannot find"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.noTolm) tolm.reset();
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.holdIni) {
      writeFileBytes(root.iniPath(DEVICE), bytesOf("[Device]\r\nName=held\r\n"));
      held = CreateFileA(root.iniPath(DEVICE).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    startDriver();
    ToolResult listed;
    EXPECT_TRUE(waitUntil([&] {
      listed = ctl({"list"});
      return listed.out.find("state=error-box") != std::string::npos;
    })) << describe(listed);
    EXPECT_NE(listed.out.find("device=7 title=\"ID_007 - "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(c.box), std::string::npos) << listed.out;
    const ToolResult closed = ctl({"close", "7"});
    EXPECT_EQ(closed.err.find("no driver serves"), std::string::npos) << describe(closed);
    EXPECT_TRUE(closed.exitCode == 0u ||
                closed.err.find("ended with exit code") != std::string::npos)
        << describe(closed);
    EXPECT_TRUE(waitForExitCode());
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    driver.reset();
  }
}

// The driver reads its INI at its start only: a lock refused because locks are off says so
// when the INI was changed after the start, and not before.
TEST_F(PellixctlSafety, LockNamesAnIniChangedAfterTheStart) {
  ASSERT_NO_FATAL_FAILURE(start());
  ScopedDriverEnvironment environment{root.path(), root.system()};
  ToolResult before = ctl({"lock", "7", "1", "1", "1"});
  EXPECT_EQ(before.exitCode, 1u) << describe(before);
  EXPECT_NE(before.err.find("locks are off (EnableLocks=0)"), std::string::npos) << before.err;
  EXPECT_EQ(before.err.find("restart"), std::string::npos) << before.err;
  Sleep(3500);  // past the time in which the driver writes its own INI while it starts
  WritePrivateProfileStringA("Device", "EnableLocks", "1", root.iniPath(DEVICE).c_str());
  const ToolResult after = ctl({"lock", "7", "1", "1", "1"});
  EXPECT_EQ(after.exitCode, 1u) << describe(after);
  EXPECT_NE(after.err.find("changed after the driver started"), std::string::npos) << after.err;
  EXPECT_NE(after.err.find("restart the driver"), std::string::npos) << after.err;
}

// Device and slot numbers with a blank on either side are refused alike (exit 2).
TEST(PellixctlNumbers, BlanksAroundANumberAreRefusedOnEitherSide) {
  const CcRoot scratch;
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"read", " 7", "1"},
                                             {"read", "7 ", "1"},
                                             {"read", "7", " 1"},
                                             {"read", "7", "1 "},
                                             {"dump", "7", "1", "\t2"}}) {
    SCOPED_TRACE(arguments[1] + "|" + arguments[2]);
    const ToolResult result = runTool(PELLIXCTL, arguments, scratch.path());
    EXPECT_EQ(result.exitCode, 2u) << describe(result);
    EXPECT_NE(result.err.find("must be a number"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace pellix::systest
