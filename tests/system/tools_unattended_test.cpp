// System tests of the tools run unattended: with no standard output at all (no handle, an
// invalid one, a closed one: what a scheduled task, a service or a launcher without a console
// gives) or with one that fails (Wine's Z:\dev\full, and a file on the suite's small volume
// filled up), every command does all of its work and then names on stderr, and in its exit
// code, what was not done. A backup killed at any moment leaves nothing that the next one
// does not clear.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "harness/cc_root.h"
#include "harness/reliability_support.h"
#include "harness/slot_records.h"
#include "harness/small_volume.h"
#include "harness/tool_run.h"
#include "tools_pellixctl_fixture.h"

namespace pellix::systest {
namespace {

constexpr char FULL_DISK[] = "Z:\\dev\\full";
constexpr char TOLM_SIM[] = "tolm-sim.exe";
constexpr char PEER_SIM[] = "peer-sim.exe";
// The system's reason for a full disk (ERROR_DISK_FULL), as the tools name it.
constexpr char DISK_FULL[] = "(error 112)";

std::vector<std::string> namesIn(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class PellixctlUnattended : public PellixctlFixture {
 protected:
  // The stdouts that nobody reads: none at all, and full ones. The small volume's file is
  // there when the suite runs under its fixture (scripts/small-volume).
  std::vector<StdoutTarget> unattendedStdouts() {
    std::vector<StdoutTarget> targets = {{StdoutTarget::NoHandle, ""},
                                         {StdoutTarget::InvalidHandle, ""},
                                         {StdoutTarget::ClosedHandle, ""}};
    const HANDLE full = CreateFileA(FULL_DISK, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (full != INVALID_HANDLE_VALUE) {
      CloseHandle(full);
      targets.push_back({StdoutTarget::ExistingFile, FULL_DISK});
    }
    const SmallVolume volume = findSmallVolume();
    if (!volume.path.empty()) {
      const std::string folder = joinPath(volume.path, "unattended");
      createFolder(folder);
      const std::string log = joinPath(folder, "backup.log");
      writeFileBytes(log, {});
      filler_ = std::make_unique<VolumeFiller>(folder);
      if (filler_->filled()) targets.push_back({StdoutTarget::ExistingFile, log});
    }
    return targets;
  }
  ToolResult run(const char* program, const std::vector<std::string>& arguments,
                 const StdoutTarget& target) {
    return runToolWithStdout(program, arguments, target, root.path(), std::chrono::seconds(60));
  }
  static bool fails(const StdoutTarget& target) { return target.kind == StdoutTarget::ExistingFile; }

 private:
  std::unique_ptr<VolumeFiller> filler_;
};

// `backup 7,9` with device 9 served by no driver, for every stdout that nobody reads: device
// 7's set is made whole, 9 is named on stderr with exit 1, and a failing stdout is named too
// (a missing one is no failure: it only reports). Before, the first line's failed write ended
// the backup after device 7 with "cannot write the output", and 9 was never named. The same
// backup of 7 alone exits 0 with no stdout, and 1 naming the output when it fails. The
// remains of a backup that died are removed; those of one that still runs, and the partial
// files of an older pellixctl, are left and named.
TEST_F(PellixctlUnattended, BackupDoesEveryDeviceWhateverBecomesOfItsStdout) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{5, "five"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  ScopedDriverEnvironment environment{root.path(), root.system()};
  int round = 0;
  for (const StdoutTarget& target : unattendedStdouts()) {
    SCOPED_TRACE(std::string(target.name()) + " " + target.path);
    const std::string folder = joinPath(root.path(), "backups-" + std::to_string(round++));
    createFolder(folder);
    const std::string dead = "partial-1-00000000deadbeef-DEV_007_20200101-000000.dump";
    const std::string live = "partial-2-00000000cafe0000-DEV_007_20200101-000000.ini";
    const std::string older = "partial-DEV_007_20200101-000000.lck";
    for (const std::string& name : {dead, live, older})
      writeFileBytes(joinPath(folder, name), bytesOf("left"));
    // The live run's marker, held as a running backup holds it.
    const HANDLE marker =
        CreateFileA(joinPath(folder, "partial-2-00000000cafe0000.run").c_str(),
                    GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(marker, INVALID_HANDLE_VALUE);

    const ToolResult both = run(PELLIXCTL, {"backup", folder, "7,9"}, target);
    EXPECT_EQ(both.exitCode, 1u) << describe(both);
    EXPECT_TRUE(has(both.err, "could not back up device(s) 9")) << both.err;
    EXPECT_EQ(has(both.err, "cannot write the output (") && has(both.err, DISK_FULL),
              fails(target))
        << both.err;
    const std::vector<std::string> dumps = namesIn(folder, "DEV_007_*.dump");
    ASSERT_EQ(dumps.size(), 1u) << both.err;
    const std::string stem = joinPath(folder, dumps[0].substr(0, dumps[0].size() - 5));
    EXPECT_TRUE(has(readFileText(stem + ".dump").value_or(""), "\n5\tfive\n"));
    EXPECT_TRUE(readFileText(stem + ".ini").has_value());
    EXPECT_TRUE(readFileText(stem + ".lck").has_value());
    EXPECT_EQ(namesIn(folder, "partial-*"),
              (std::vector<std::string>{"partial-2-00000000cafe0000-DEV_007_20200101-000000.ini",
                                        "partial-2-00000000cafe0000.run", older}));
    EXPECT_TRUE(has(both.err, "removed 1 partial file(s) of a backup that did not finish: " + dead))
        << both.err;
    EXPECT_TRUE(has(both.err, older)) << both.err;
    CloseHandle(marker);

    const ToolResult alone = run(PELLIXCTL, {"backup", folder, "7"}, target);
    EXPECT_EQ(alone.exitCode, fails(target) ? 1u : 0u) << describe(alone);
    EXPECT_EQ(has(alone.err, "; all else was done"), fails(target)) << alone.err;
    EXPECT_TRUE(has(alone.err, "removed 1 partial file(s)")) << "the live run's, now ended";
    EXPECT_EQ(namesIn(folder, "partial-*"), std::vector<std::string>{older});
  }
}

// Backups killed at moments spread over their run leave partial files and no marker; the
// next backup removes every one of them and makes its own set whole.
TEST_F(PellixctlUnattended, BackupsKilledAtAnyMomentLeaveNothingTheNextDoesNotClear) {
  ASSERT_NO_FATAL_FAILURE(start());
  ScopedDriverEnvironment environment{root.path(), root.system()};
  const std::string folder = joinPath(root.path(), "backups");
  createFolder(folder);
  constexpr int KILLS = 12;
  for (int k = 0; k < KILLS; ++k) {
    ChildProcess backup("pellixctl.exe", {"backup", folder, "7"}, root.path());
    ASSERT_TRUE(backup.started()) << backup.startError();
    Sleep(static_cast<DWORD>(15 * k));
    backup.terminate();
  }
  EXPECT_TRUE(namesIn(folder, "partial-*.run").empty()) << "a killed backup's marker stayed";
  const ToolResult after = ctl({"backup", folder, "7"});
  EXPECT_EQ(after.exitCode, 0u) << describe(after);
  EXPECT_TRUE(namesIn(folder, "partial-*").empty()) << describe(after);
  EXPECT_FALSE(namesIn(folder, "DEV_007_*.dump").empty());
}

// Each command with no stdout, or a failing one: it does its work (a restore writes its
// slot, list checks what it expects), and then names what failed, with the system's reason
// for a full disk (before: "(Invalid argument)" for dump and file-dump, "(Success)" for the
// help and version texts). Where the output is what was asked for, no stdout is a failure.
TEST_F(PellixctlUnattended, EveryCommandDoesItsWorkThenNamesWhatFailed) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{1, "one"}, {4096, "last"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  ScopedDriverEnvironment environment{root.path(), root.system()};
  const std::string dumpFile = scratchFile("three.txt", "3\trestored\n");
  const StdoutTarget none{StdoutTarget::NoHandle, ""};
  const StdoutTarget full{StdoutTarget::ExistingFile, FULL_DISK};
  struct Case {
    std::vector<std::string> arguments;
    StdoutTarget target;
    unsigned exitCode;
    const char* reason;  // on stderr
    std::function<bool()> workDone;
  };
  const auto slotHolds = [this](const char* slot, const char* text) {
    return [this, slot, text] { return ok({"read", "7", slot}) == std::string(text) + "\n"; };
  };
  const auto nothing = [] { return true; };
  const Case cases[] = {
      {{"restore", "7", dumpFile}, none, 0, "", slotHolds("3", "restored")},
      {{"restore", "7", dumpFile, "--all"}, full, 1, "; all else was done",
       slotHolds("3", "restored")},
      {{"list", "--expect", "7,9"}, none, 1, "not every expected device is served: missing 9",
       nothing},
      {{"dump", "7"}, none, 1, "there is no standard output", nothing},
      {{"dump", "7"}, full, 1, DISK_FULL, nothing},
      {{"file-dump", root.datPath(DEVICE)}, full, 1, DISK_FULL, nothing},
      {{"--help"}, full, 1, DISK_FULL, nothing},
      {{"--version"}, full, 1, DISK_FULL, nothing},
      {{"trace"}, none, 1, "the trace would go nowhere", nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " with " + c.target.name());
    const ToolResult result = run(PELLIXCTL, c.arguments, c.target);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_TRUE(has(result.err, c.reason)) << result.err;
    EXPECT_FALSE(has(result.err, "(Success)") || has(result.err, "(Invalid argument)"))
        << result.err;
    EXPECT_TRUE(c.workDone());
  }
}

// The simulators with --record and no stdout, or a failing one: they do their work and
// record every line, and a failing stdout or record file is named at the end with exit 1.
// Before, a missing stdout ended them with exit 1 at their first line, recording nothing.
TEST_F(PellixctlUnattended, SimulatorsRecordEveryLineWhateverBecomesOfTheirStdout) {
  ASSERT_NO_FATAL_FAILURE(start());
  const StdoutTarget none{StdoutTarget::NoHandle, ""};
  const StdoutTarget closed{StdoutTarget::ClosedHandle, ""};
  const StdoutTarget full{StdoutTarget::ExistingFile, FULL_DISK};
  const StdoutTarget captured{};
  struct Case {
    const char* program;
    std::vector<std::string> arguments;  // after --record FILE
    StdoutTarget target;
    bool recordFails;
    const char* recorded;  // a line the record holds
    unsigned exitCode;
    const char* reason;  // on stderr
  };
  const Case cases[] = {
      {TOLM_SIM, {"send", "7", "IW 7 'rec' 3"}, none, false, "send device=7 \"IW 7 'rec' 3\" -> reply=1", 0, ""},
      {TOLM_SIM, {"send", "7", "IW 7 'rec' 3"}, closed, false, "send device=7", 0, ""},
      {TOLM_SIM, {"send", "7", "IW 7 'rec' 3"}, full, false, "send device=7", 1, DISK_FULL},
      {TOLM_SIM, {"send", "7", "IW 7 'rec' 3"}, captured, true, nullptr, 1, "the record file"},
      {PEER_SIM, {"--device", "7", "--role", "control", "--detach-after-ms", "1500", "--timeout", "60"},
       none, false, "exit reason=detached code=0", 0, ""},
      {PEER_SIM, {"--device", "7", "--role", "control", "--detach-after-ms", "1500", "--timeout", "60"},
       full, false, "control-attached", 1, DISK_FULL},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with " + c.target.name() +
                 (c.recordFails ? ", the record on a full disk" : ""));
    const std::string record =
        c.recordFails ? FULL_DISK : joinPath(root.path(), "sim-" + std::to_string(round++) + ".rec");
    std::vector<std::string> arguments = {"--record", record};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolResult result = run(c.program, arguments, c.target);
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_TRUE(has(result.err, c.reason)) << result.err;
    if (c.recorded) {
      EXPECT_TRUE(has(readFileText(record).value_or(""), c.recorded))
          << readFileText(record).value_or("(no record)");
    }
  }
  EXPECT_EQ(ok({"read", "7", "3"}), "rec\n");
}

}  // namespace
}  // namespace pellix::systest
