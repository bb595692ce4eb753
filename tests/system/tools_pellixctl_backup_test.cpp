// System tests of pellixctl's backup commands: a dump restored into a fresh device gives it
// back every byte of every slot (both data files, and Tolm's revertives), locks or not; a
// restore from stdin with CR LF lines; a bad input refused whole, with nothing sent; file-dump
// and file-stat reading data files without a driver, exactly as the driver reads them; and
// the help and usage of the three commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "harness/command_line.h"
#include "harness/driver_process.h"
#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/slot_records.h"
#include "harness/tool_run.h"
#include "tools_dump_lines.h"

namespace pellix::systest {
namespace {

constexpr char PELLIXCTL[] = "pellixctl.exe";
constexpr int NO_DRIVER_DEVICE = 987;

using SlotTexts = std::vector<std::pair<int, std::string>>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// 4096 slot texts that hold every byte 1-255 between them: the whole range in slot 1;
// quotes, backslashes, tab, CR, LF, 0x7F and 0xFF in slot 2; texts of 255 quotes, backslashes
// and 0xFF bytes at the end; every third slot empty; the others of every length, with bytes
// spread over the range.
SlotTexts backupTexts() {
  SlotTexts texts;
  for (int slot = 1; slot <= SLOTS_PER_FILE; ++slot) {
    std::string text;
    const std::size_t length = slot % 3 == 0 ? 0 : (slot * 37) % 256;
    for (std::size_t i = 0; i < length; ++i)
      text += static_cast<char>(1 + (slot * 7 + i * 13) % 255);
    texts.emplace_back(slot, text);
  }
  texts[0].second.clear();
  for (int c = 1; c < 256; ++c) texts[0].second += static_cast<char>(c);
  texts[1].second = "it's 'quoted' \\ C:\\path\\ a\tb\r\nc\x7F\xFF";
  texts[4093].second = std::string(255, '\'');
  texts[4094].second = std::string(255, '\\');
  texts[4095].second = std::string(255, '\xFF');
  return texts;
}

std::string revertiveOf(int slot, const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "IR 007 %03d '", slot);
  return head + text + "'";
}

class PellixctlBackup : public DriverTest {
 protected:
  void start() {
    startDriver();
    ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
  }

  ToolResult ctl(const std::vector<std::string>& arguments) {
    return runTool(PELLIXCTL, arguments, root.path(), std::chrono::seconds(60));
  }
  // Runs pellixctl and expects exit 0 and nothing on stderr; returns its stdout.
  std::string ok(const std::vector<std::string>& arguments) {
    const ToolResult result = ctl(arguments);
    EXPECT_EQ(result.exitCode, 0u) << describe(result);
    EXPECT_EQ(result.err, "");
    return result.out;
  }
  std::string scratchFile(const std::string& name, const std::string& content) {
    const std::string path = joinPath(root.path(), name);
    writeFileBytes(path, bytesOf(content));
    return path;
  }
};

TEST_F(PellixctlBackup, DumpRestoredIntoAFreshDeviceGivesBackEveryByte) {
  const SlotTexts texts = backupTexts();
  const Bytes source = slotFileWith(texts);
  writeFileBytes(root.datPath(DEVICE), source);
  ASSERT_NO_FATAL_FAILURE(start());

  const std::string fullDump = ok({"dump", "7"});
  const std::string dump = slotLinesOf(fullDump);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), SLOTS_PER_FILE);
  EXPECT_EQ(fullDump.rfind("# pellix-dump device=7 first=1 last=4096 slots=4096 ", 0), 0u);
  EXPECT_NE(fullDump.find("\n# end of dump: 4096 slots sha256="), std::string::npos);
  EXPECT_NE(dump.find("\n2\tit's 'quoted' \\\\ C:\\\\path\\\\ a\\tb\\r\\nc\\x7f\\xff\n3\t\n"),
            std::string::npos)
      << dump.substr(0, 600);
  EXPECT_EQ(slotLinesOf(ok({"file-dump", root.datPath(DEVICE)})), dump)
      << "the file read as the driver reads it";
  const std::string backup = scratchFile("dev7.txt", fullDump);
  EXPECT_EQ(ok({"close", "7"}), "");
  ASSERT_EQ(waitForExitCode(), 0u);

  // The fresh device: another text in every slot, so that empty lines must clear theirs;
  // locks on slots of the dump; a mirror file.
  SlotTexts old;
  for (int slot = 1; slot <= SLOTS_PER_FILE; ++slot)
    old.emplace_back(slot, "old " + std::to_string(slot));
  writeFileBytes(root.datPath(DEVICE), slotFileWith(old));
  Bytes locks(SLOTS_PER_FILE, 0);
  for (int slot : {1, 2, 3, 4096}) locks[slot - 1] = 1;
  writeFileBytes(root.lckPath(DEVICE), locks);
  const std::string mirror = joinPath(root.path(), "mirror");
  createFolder(mirror);
  prepareIni({{"Device", "EnableLocks", "1"}, {"Device", "SecondaryDATFilePath", mirror}});
  driver.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  const std::size_t before = envelopesOf(*tolm, MSG_REVERTIVE).size();

  EXPECT_EQ(ok({"restore", "7", backup}), "restored 4096 slots, 0 unchanged\n");
  EXPECT_EQ(slotLinesOf(ok({"dump", "7"})), dump);
  EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == source) << "the data file differs";
  EXPECT_TRUE(readFileBytes(joinPath(mirror, "DEV_007.DAT")) == source) << "the mirror differs";
  EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == locks) << "a restore leaves locks as they are";
  // Tolm heard every slot, in the order of the dump, with its restored text.
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), before + SLOTS_PER_FILE);
  int wrong = 0;
  for (const auto& [slot, text] : texts)
    if (revertives[before + slot - 1].text != revertiveOf(slot, text) && ++wrong <= 3)
      ADD_FAILURE() << "revertive of slot " << slot << ": " << revertives[before + slot - 1].text;
}

TEST_F(PellixctlBackup, RestoreTakesStdinAndCrLfLines) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{5, "five"}, {12, "twelve"}, {20, "kept"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string first =
      scratchFile("first.txt", "12\tit's\\x01\r\n5\t\r\n4096\ta\\\\b\r\n\r\n");
  const std::string second = scratchFile("second.txt", "5\tfive again\n");

  ToolResult result = runToolWithInput(PELLIXCTL, {"restore", "7", "-"}, first, root.path());
  EXPECT_EQ(result.exitCode, 0u) << describe(result);
  EXPECT_EQ(result.out, "restored 3 slots, 0 unchanged\n");
  // Lines written by hand carry no checksum: they restore, with the warning that says so.
  EXPECT_NE(result.err.find("stdin carries no checksum"), std::string::npos) << result.err;
  EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) ==
              slotFileWith({{12, "it's\x01"}, {4096, "a\\b"}, {20, "kept"}}));

  result = runToolWithInput(PELLIXCTL, {"restore", "7"}, second, root.path());
  EXPECT_EQ(result.exitCode, 0u) << describe(result);
  EXPECT_EQ(result.out, "restored 1 slots, 0 unchanged\n");
  EXPECT_EQ(slotLinesOf(ok({"dump", "7", "4", "5"})), "4\t\n5\tfive again\n");
}

// Each input holds one bad line among good ones (or is bad as a whole): restore names the
// line and why, exits 1, and sends nothing: the file keeps its texts and Tolm hears nothing.
TEST_F(PellixctlBackup, RestoreRefusesABadInputWholeAndSendsNothing) {
  const Bytes stored = slotFileWith({{1, "one"}, {2, "two"}, {3, "three"}});
  writeFileBytes(root.datPath(DEVICE), stored);
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char* name;
    std::string badLine;
    std::string err;  // a part of stderr
  };
  const Case cases[] = {
      {"slot 0", "0\tx", "line 2: the slot number '0' is not a number from 1 to 4096"},
      {"slot 4097", "4097\tx", "line 2: the slot number '4097' is not"},
      {"no tab", "2 x", "line 2: no tab after the slot number"},
      {"leading zero", "02\tx", "line 2: the slot number '02' has a leading zero"},
      {"bad escape", "2\tx\\q", "line 2: an unknown escape '\\q' at column 4"},
      {"cut hex escape", "2\tx\\xe", "line 2: the escape '\\xe' at column 4 lacks two hex"},
      {"raw tab", "2\tx\ty", "line 2: the text holds the raw byte 0x09"},
      {"too long", "2\t" + std::string(256, 'x'), "line 2: the text has 256 characters"},
      {"zero byte", "2\tx\\x00y", "line 2: the text holds a zero byte"},
      {"slot twice", "1\tagain", "line 2: slot 1 again (first on line 1)"},
      {"empty line", "", "line 2: an empty line"},
      {"blank line", " ", "line 2: no tab after the slot number in ' '"},
  };
  const std::size_t heard = tolm->messages().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = scratchFile("bad.txt", "1\tchanged\n" + c.badLine + "\n3\tchanged\n");
    const ToolResult result = ctl({"restore", "7", input});
    EXPECT_EQ(result.exitCode, 1u) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("pellixctl: " + input + " " + c.err), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("nothing was restored"), std::string::npos) << result.err;
  }
  // Bad as a whole.
  const ToolResult empty = ctl({"restore", "7", scratchFile("empty.txt", "")});
  EXPECT_EQ(empty.exitCode, 1u) << describe(empty);
  EXPECT_NE(empty.err.find("holds no dump line"), std::string::npos) << empty.err;
  const ToolResult missing = ctl({"restore", "7", joinPath(root.path(), "none.txt")});
  EXPECT_EQ(missing.exitCode, 1u) << describe(missing);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;

  EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == stored) << "a refused restore wrote";
  EXPECT_EQ(tolm->messages().size(), heard) << describe(tolm->messages());
}

// A short data file with a record that holds no zero byte and one cut by the file's end:
// file-dump prints what the driver's own dump prints for it.
TEST_F(PellixctlBackup, FileDumpReadsAShortFileAsTheDriverDoes) {
  Bytes file = slotFileWith({{1, "first"}});
  file.resize(3 * SLOT_RECORD_BYTES + 100);
  std::fill_n(file.begin() + SLOT_RECORD_BYTES, SLOT_RECORD_BYTES, 0xE9);  // slot 2
  std::fill_n(file.begin() + 3 * SLOT_RECORD_BYTES, 100, 'c');             // slot 4, cut
  writeFileBytes(root.datPath(DEVICE), file);
  ASSERT_NO_FATAL_FAILURE(start());

  std::string expected = "1\tfirst\n2\t";
  for (int i = 0; i < 256; ++i) expected += "\\xe9";
  expected += "\n3\t\n4\t" + std::string(100, 'c') + "\n5\t\n4096\t\n";
  const std::string driverDump =
      slotLinesOf(ok({"dump", "7", "1", "5"}) + ok({"dump", "7", "4096", "4096"}));
  EXPECT_EQ(driverDump, expected);
  EXPECT_EQ(slotLinesOf(ok({"file-dump", root.datPath(DEVICE), "1", "5"}) +
                        ok({"file-dump", root.datPath(DEVICE), "4096", "4096"})),
            expected);
}

// file-dump and file-stat on fixture files, without a driver.
TEST(PellixctlOfflineFiles, DumpAndStatReportWhatTheFileHolds) {
  Bytes unterminated = slotFileWith({{1, "Studio 1"}, {3, "it's\t\\"}, {4096, "end"}});
  std::fill_n(unterminated.begin() + 11 * SLOT_RECORD_BYTES, SLOT_RECORD_BYTES, 'x');   // slot 12
  std::fill_n(unterminated.begin() + 39 * SLOT_RECORD_BYTES, SLOT_RECORD_BYTES, 0xFF);  // 40
  Bytes shortFile = slotFileWith({{1, "short"}});
  shortFile.resize(SLOT_RECORD_BYTES);
  shortFile.resize(SLOT_RECORD_BYTES + 10, 'p');  // slot 2: 10 bytes, cut
  Bytes longFile = slotFileWith({{4096, "last"}});
  longFile.resize(longFile.size() + 300, 'z');

  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> range;  // of file-dump
    std::string dump;
    std::string stat;
  };
  const Case cases[] = {
      {"normal",
       slotFileWith({{1, "Studio 1"}, {3, "it's\t\\"}, {4096, "end"}}),
       {"1", "4"},
       "1\tStudio 1\n2\t\n3\tit's\\t\\\\\n4\t\n",
       "size 1048576\nexpected-size 1048576\nrecords 4096\nnon-empty 3\nunterminated 0\n"},
      {"unterminated",
       unterminated,
       {"12", "12"},
       "12\t" + std::string(256, 'x') + "\n",
       "size 1048576\nexpected-size 1048576\nrecords 4096\nnon-empty 5\nunterminated 2\n"
       "unterminated-slots 12 40\n"},
      {"short",
       shortFile,
       {"1", "3"},
       "1\tshort\n2\tpppppppppp\n3\t\n",
       "size 266\nexpected-size 1048576\nrecords 1\npartial-record-bytes 10\nnon-empty 2\n"
       "unterminated 0\n"},
      {"long",
       longFile,
       {"4095", "4096"},
       "4095\t\n4096\tlast\n",
       "size 1048876\nexpected-size 1048576\nrecords 4097\npartial-record-bytes 44\n"
       "non-empty 1\nunterminated 0\n"},
      {"empty",
       {},
       {"1", "1"},
       "1\t\n",
       "size 0\nexpected-size 1048576\nrecords 0\nnon-empty 0\nunterminated 0\n"},
  };
  const CcRoot scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = joinPath(scratch.path(), std::string(c.name) + ".dat");
    writeFileBytes(path, c.file);
    std::vector<std::string> dumpArguments = {"file-dump", path};
    dumpArguments.insert(dumpArguments.end(), c.range.begin(), c.range.end());
    // file-stat reports any file, and exits 1 for one that has not the size of a data file.
    const bool dataFile = c.file.size() == std::size_t{SLOTS_PER_FILE} * SLOT_RECORD_BYTES;
    const std::string notDataFile = "pellixctl: '" + path + "' is not a data file: it has " +
                                    std::to_string(c.file.size()) + " bytes, a data file 1048576\n";
    for (const auto& [arguments, out, exitCode, err] :
         {std::tuple{dumpArguments, c.dump, 0u, std::string()},
          std::tuple{std::vector<std::string>{"file-stat", path}, c.stat, dataFile ? 0u : 1u,
                     dataFile ? std::string() : notDataFile}}) {
      const ToolResult result = runTool(PELLIXCTL, arguments, scratch.path());
      EXPECT_EQ(result.exitCode, exitCode) << describe(result);
      EXPECT_EQ(arguments[0] == "file-dump" ? slotLinesOf(result.out) : result.out, out);
      EXPECT_EQ(result.err, err);
    }
  }
  // The whole file by default, slot 4096 last.
  const std::string path = joinPath(scratch.path(), "normal.dat");
  const ToolResult all = runTool(PELLIXCTL, {"file-dump", path}, scratch.path());
  EXPECT_EQ(all.exitCode, 0u) << describe(all);
  const std::string allSlots = slotLinesOf(all.out);
  EXPECT_EQ(std::count(allSlots.begin(), allSlots.end(), '\n'), SLOTS_PER_FILE);
  EXPECT_TRUE(allSlots.ends_with("\n4095\t\n4096\tend\n")) << allSlots.substr(allSlots.size() - 40);
  EXPECT_NE(all.out.find("\n4096\tend\n# end of dump: 4096 slots sha256="), std::string::npos);

  for (const char* command : {"file-dump", "file-stat"}) {
    SCOPED_TRACE(command);
    const std::string none = joinPath(scratch.path(), "DEV_404.DAT");
    const ToolResult result = runTool(PELLIXCTL, {command, none}, scratch.path());
    EXPECT_EQ(result.exitCode, 1u) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("pellixctl: cannot open '" + none + "': "), std::string::npos)
        << result.err;
  }
}

// --help of each new command, the overall usage, and bad command lines (exit 2); a restore
// of a good file with no driver to take it (exit 1).
TEST(PellixctlBackupCommandLine, HelpUsageAndMissingDriver) {
  const CcRoot scratch;
  const std::string good = joinPath(scratch.path(), "good.txt");
  writeFileBytes(good, bytesOf("1\tok\n"));
  const std::string dev = std::to_string(NO_DRIVER_DEVICE);
  struct Case {
    std::vector<std::string> arguments;
    DWORD exitCode;
    std::vector<std::string> out;  // parts of stdout
    std::string err;               // a part of stderr
  };
  const Case cases[] = {
      {{"restore", "--help"},
       0,
       {"usage: pellixctl restore DEV [FILE] [--all] [--edited]\n", "locks", "stdin", "CR LF",
        "--all", "checksum"},
       ""},
      {{"file-dump", "--help"}, 0, {"usage: pellixctl file-dump PATH [FIRST LAST]\n", "256"}, ""},
      {{"file-stat", "--help"},
       0,
       {"usage: pellixctl file-stat PATH\n", "key value", "unterminated-slots",
        "partial-record-bytes"},
       ""},
      {{"--help"},
       0,
       {"  restore DEV [FILE] [--all] [--edited]\n", "  file-dump PATH [FIRST LAST]\n",
        "  file-stat PATH\n"},
       ""},
      {{"restore", dev, good}, 1, {}, "pellixctl: no driver serves device " + dev + "\n"},
      {{"restore"}, 2, {}, "usage: pellixctl restore DEV [FILE]"},
      {{"restore", "seven", good}, 2, {}, "DEV must be a number"},
      {{"restore", dev, good, "x"}, 2, {}, "too many arguments (3 given, at most 2)"},
      {{"restore", dev, good, "--every"}, 2, {}, "unknown option '--every'"},
      {{"file-dump", good, "5"}, 2, {}, "both FIRST and LAST"},
      {{"file-dump", good, "0", "4"}, 2, {}, "FIRST must be a number from 1 to 4096"},
      {{"file-dump", good, "9", "8"}, 2, {}, "LAST must be a number from 9 to 4096"},
      {{"file-stat"}, 2, {}, "usage: pellixctl file-stat PATH"},
      {{"file-stat", good, good}, 2, {}, "too many arguments (2 given, at most 1)"},
      {{"file-stat", scratch.path()}, 1, {}, "is a folder, not a data file"},
      {{"file-dump", scratch.path()}, 1, {}, "is a folder, not a data file"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& word : c.arguments) name.append(1, '[').append(word, 0, 16).append(1, ']');
    SCOPED_TRACE(name);
    const ToolResult result = runTool(PELLIXCTL, c.arguments, scratch.path());
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    for (const auto& part : c.out) EXPECT_NE(result.out.find(part), std::string::npos) << part;
    if (c.out.empty()) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_NE(result.err.find(c.err), std::string::npos) << describe(result);
  }
}

}  // namespace
}  // namespace pellix::systest
