// System tests of pellixctl's backup road on an operator's bad night: dumps edited or run
// together are refused by restore with nothing written; a backup set that cannot be made
// whole (a file held by another program) leaves no file behind and keeps an earlier set of
// the same second; restore-backup takes the newest dump by the time in its header, not by
// the local time in its name.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/reliability_support.h"
#include "harness/slot_records.h"
#include "harness/tool_run.h"
#include "tools_dump_lines.h"
#include "tools_pellixctl_fixture.h"

namespace pellix::systest {
namespace {

// The names of the files in `folder` that match `pattern`.
std::vector<std::string> filesIn(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

class PellixctlBadNight : public PellixctlFixture {};

// A real dump of device 7 and one made to look like device 6's, edited as an operator might:
// a header that is not the first line would pass as a comment and take the device check with
// it; an end line in the middle ends the dump there; file-dump of another device's data file
// is that device's dump. Each is refused whole and writes nothing;
// the same dump with CR LF line ends still restores.
TEST_F(PellixctlBadNight, RestoreRefusesEditedOrJoinedDumpsAndWritesNothing) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{12, "Camera 1"}, {13, "Camera 2"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string dump = ok({"dump", "7", "12", "13"});
  const std::string header = dump.substr(0, dump.find('\n') + 1);
  std::string otherDevice = dump;
  otherDevice.replace(otherDevice.find("device=7"), 8, "device=6");
  const std::string otherFile = joinPath(root.path(), "DEV_006.DAT");
  writeFileBytes(otherFile, slotFileWith({{12, "six"}}));
  const std::string otherFileDump = ok({"file-dump", otherFile, "12", "13"});
  std::string crLf;
  for (char c : dump) crLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string input;
    const char* reason;  // nothing: restored
  };
  const Case cases[] = {
      {"a note above another device's dump", "# from the spare rack\n" + otherDevice,
       "line 2: a header line below the first line"},
      {"an end line in the middle",
       header + "12\tCamera 1\n# end of dump: 2 slots\n13\tCamera 2\n# end of dump: 2 slots\n",
       "line 3: lines follow the end line"},
      {"device 6's dump after device 7's", dump + otherDevice,
       "line 5: a header line below the first line"},
      {"a UTF-8 byte order mark before the header", "\xEF\xBB\xBF" + dump, "line 1: no tab"},
      {"file-dump of device 6's data file", otherFileDump, "is a dump of device 6, not of 7"},
      {"the dump with CR LF line ends", crLf, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ok({"write", "7", "13", "changed"}), "");
    const Bytes changed = readFileBytes(root.datPath(DEVICE)).value_or(Bytes{});
    const std::string input = scratchFile("in.txt", c.input);
    const ToolResult result = ctl({"restore", "7", input});
    if (c.reason == nullptr) {
      EXPECT_EQ(result.exitCode, 0u) << describe(result);
      EXPECT_EQ(slotLinesOf(ok({"dump", "7", "13", "13"})), "13\tCamera 2\n");
      continue;
    }
    EXPECT_EQ(result.exitCode, 1u) << describe(result);
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was restored"), std::string::npos) << result.err;
    EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == changed) << "a refused restore wrote";
  }
}

// A backup whose INI copy cannot be made (another program holds the INI with no sharing)
// exits 1 naming the device and leaves no file of its set behind, neither under its names
// nor partial ones; the whole set made before it in the same folder (the same second,
// often) stays, and restore-backup takes it.
TEST_F(PellixctlBadNight, ABackupThatCannotBeMadeWholeLeavesNoSetAndKeepsTheLastOne) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{5, "five"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  ScopedDriverEnvironment environment{root.path(), root.system()};
  const std::string folder = joinPath(root.path(), "backups");
  createFolder(folder);
  ASSERT_EQ(ctl({"backup", folder, "7"}).exitCode, 0u);
  const std::vector<std::string> whole = filesIn(folder, "*");
  ASSERT_EQ(filesIn(folder, "*.dump").size(), 1u);

  ASSERT_EQ(ok({"write", "7", "5", "changed"}), "");
  const HANDLE holder = CreateFileA(root.iniPath(DEVICE).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const ToolResult held = ctl({"backup", folder, "7"});
  CloseHandle(holder);
  EXPECT_EQ(held.exitCode, 1u) << describe(held);
  EXPECT_NE(held.err.find("could not back up device(s) 7"), std::string::npos) << held.err;
  EXPECT_EQ(filesIn(folder, "*"), whole) << "the failed backup left or removed files";

  const ToolResult back = ctl({"restore-backup", folder, "7"});
  EXPECT_EQ(back.exitCode, 0u) << describe(back);
  EXPECT_EQ(back.out.rfind("restored 1 slots, 4095 unchanged\n", 0), 0u) << back.out;
  EXPECT_EQ(slotLinesOf(ok({"dump", "7", "5", "5"})), "5\tfive\n");
}

// restore-backup picks the newest dump by its header's time (UTC). Names carry the local
// time: when summer time ends the clock runs back an hour, and a dump made after it bears an
// earlier name. Equal header times fall back to the name; a dump without a header is older
// than any with one.
TEST_F(PellixctlBadNight, RestoreBackupTakesTheNewestDumpByItsHeaderTime) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{5, "five"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  const auto dumpAt = [](const char* time, const char* text) {
    return std::string("# pellix-dump device=7 first=5 last=5 slots=1 time=") + time +
           " version=1.0.0.1 build=\"test\" source=file\n5\t" + text + "\n# end of dump: 1 slots\n";
  };
  struct Dump {
    const char* name;
    std::string content;
  };
  struct Case {
    const char* name;
    std::vector<Dump> dumps;
    const char* restored;
  };
  const Case cases[] = {
      {"summer time ended between them",
       {{"DEV_007_20261025-025900.dump", dumpAt("2026-10-25T00:59:00Z", "before")},
        {"DEV_007_20261025-021000.dump", dumpAt("2026-10-25T01:10:00Z", "after")}},
       "after"},
      {"equal times",
       {{"DEV_007_20261217-100000.dump", dumpAt("2026-12-17T09:00:00Z", "first")},
        {"DEV_007_20261217-100000b.dump", dumpAt("2026-12-17T09:00:00Z", "second")}},
       "second"},
      {"a dump without a header",
       {{"DEV_007_20991231-235959.dump", "5\tno header\n"},
        {"DEV_007_20261217-100000.dump", dumpAt("2026-12-17T09:00:00Z", "headed")}},
       "headed"},
      {"another device's newer dump beside it",
       {{"DEV_007_20261217-100000.dump", dumpAt("2026-12-17T09:00:00Z", "seven")},
        {"DEV_008_20261217-110000.dump", dumpAt("2026-12-17T10:00:00Z", "eight")}},
       "seven"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = joinPath(root.path(), "set" + std::to_string(++round));
    createFolder(folder);
    for (const Dump& d : c.dumps) writeFileBytes(joinPath(folder, d.name), bytesOf(d.content));
    const ToolResult back = ctl({"restore-backup", folder, "7"});
    EXPECT_EQ(back.exitCode, 0u) << describe(back);
    EXPECT_EQ(slotLinesOf(ok({"dump", "7", "5", "5"})), std::string("5\t") + c.restored + "\n");
  }
}

}  // namespace
}  // namespace pellix::systest
