// Dump lines: what dumpLine writes parses back to the same slots and bytes (with LF or
// CR LF, with or without a closing empty line), and every kind of bad line is refused with
// its line number and reason, the good lines around it notwithstanding; a dump with its
// header and end line, cut anywhere, is refused, and older dumps without them still parse.
#include "dump_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using pellix::tools::dumpEndLine;
using pellix::tools::DumpHeader;
using pellix::tools::dumpHeaderLine;
using pellix::tools::dumpLine;
using pellix::tools::ParsedDump;
using pellix::tools::parseDump;

namespace {

using Slots = std::vector<std::pair<long, std::string>>;

Slots entriesOf(const ParsedDump& parsed) {
  Slots slots;
  for (const auto& entry : parsed.entries) slots.emplace_back(entry.slot, entry.text);
  return slots;
}

std::string problemsOf(const ParsedDump& parsed) {
  std::string text;
  for (const auto& problem : parsed.problems)
    text += std::to_string(problem.line) + ": " + problem.reason + "\n";
  return text;
}

std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace

TEST(DumpLines, WhatDumpWritesParsesBackExactly) {
  std::string low, high;
  for (int c = 1; c < 128; ++c) low += static_cast<char>(c);
  for (int c = 128; c < 256; ++c) high += static_cast<char>(c);
  const Slots slots = {{4096, "last"}, {1, ""},    {12, "it's 'quoted'"},
                       {13, low},      {14, high}, {15, std::string(255, '\\')},
                       {16, "a\r\n"}};
  std::string dump;
  for (const auto& [slot, text] : slots) dump += dumpLine(slot, text);
  EXPECT_EQ(dumpLine(12, "A\tB"), "12\tA\\tB\n");

  const std::pair<const char*, std::string> forms[] = {
      {"LF", dump},
      {"CR LF", withCrLf(dump)},
      {"closing empty line", dump + "\n"},
      {"closing empty CR LF line", withCrLf(dump + "\n")},
      {"closing blank lines", dump + "\n \r\n\t\n"},
      {"closing comment lines", dump + "# end of the backup\n  # indented\n\n"},
  };
  for (const auto& [form, input] : forms) {
    const ParsedDump parsed = parseDump(input);
    EXPECT_EQ(problemsOf(parsed), "") << form;
    EXPECT_EQ(entriesOf(parsed), slots) << form;
    if (parsed.entries.size() == slots.size()) {
      EXPECT_EQ(parsed.entries[0].line, 1u);
      EXPECT_EQ(parsed.entries[6].line, 7u);
    }
  }
}

TEST(DumpLines, EachBadLineIsNamedWithItsReason) {
  struct Case {
    std::string line;    // the second line of the input, between two good ones
    std::string reason;  // a part of the reason given for it
  };
  const Case cases[] = {
      {"0\tx", "slot number '0' is not a number from 1 to 4096"},
      {"4097\tx", "'4097' is not a number from 1 to 4096"},
      {"012\tx", "the slot number '012' has a leading zero (dump writes it as 12)"},
      {"+12\tx", "'+12' is not"},
      {"12 \tx", "'12 ' is not"},
      {"99999999999999999999\tx", "is not a number"},
      {"12 x", "no tab after the slot number in '12 x'"},
      {"\tx", "no slot number before the tab"},
      {"", "an empty line"},
      {"12\ta\\q", "an unknown escape '\\q' at column 5"},
      {"12\ta\\q\\", "an unknown escape '\\q' at column 5"},
      {"12\tab\\", "a backslash at the end of the text at column 6"},
      {"12\t\\x4", "the escape '\\x4' at column 4 lacks two hex digits"},
      {"12\t\\xg0", "the escape '\\xg0' at column 4 lacks two hex digits"},
      {"  \t", "the slot number '  ' is not a number"},
      {"12\ta\tb", "raw byte 0x09 at column 5"},
      {"12\ta\rb", "raw byte 0x0d at column 5"},
      {"12\tx\r\r", "raw byte 0x0d at column 5"},
      {"12\tcaf\xE9", "raw byte 0xe9 at column 7"},
      {"12\t" + std::string(256, 'x'), "the text has 256 characters; a slot holds at most 255"},
      {"12\t" + std::string(255, 'x') + "\\t", "the text has 256 characters"},
      {"12\ta\\x00b", "zero byte"},
      {"1\tagain", "slot 1 again (first on line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    const ParsedDump parsed = parseDump("1\tgood\n" + c.line + "\n3\tgood too\n");
    ASSERT_EQ(parsed.problems.size(), 1u) << problemsOf(parsed);
    EXPECT_EQ(parsed.problems[0].line, 2u);
    EXPECT_NE(parsed.problems[0].reason.find(c.reason), std::string::npos)
        << parsed.problems[0].reason;
  }
}

TEST(DumpLines, AllBadLinesAreReportedInOrder) {
  const ParsedDump parsed = parseDump("1\tok\n5000\tx\n2\tok\n\n1\tdup\n3\tok\n\n\n");
  EXPECT_EQ(problemsOf(parsed),
            "2: the slot number '5000' is not a number from 1 to 4096\n"
            "4: an empty line\n"
            "5: slot 1 again (first on line 1)\n")
      << "only blank lines at the end are let through";
}

TEST(DumpLines, CommentLinesAreSkippedAndCounted) {
  const ParsedDump parsed = parseDump("# device 5, 2024-05-06\n1\tx\n \t# between\n2\t#y\n");
  EXPECT_EQ(problemsOf(parsed), "");
  ASSERT_EQ(entriesOf(parsed), (Slots{{1, "x"}, {2, "#y"}}));
  EXPECT_EQ(parsed.entries[0].line, 2u);
  EXPECT_EQ(parsed.entries[1].line, 4u);
}

TEST(DumpLines, AnInputWithoutLinesIsRefused) {
  for (const char* input : {"", "\n", "\r\n", "# only a comment\n\n"}) {
    const ParsedDump parsed = parseDump(input);
    EXPECT_TRUE(parsed.entries.empty());
    EXPECT_EQ(problemsOf(parsed), "0: the input holds no dump line\n")
        << testing::PrintToString(input);
  }
}

namespace {

// A whole dump of device 5, slots 1-3, as dump writes it.
std::string wholeDump() {
  DumpHeader header;
  header.device = 5;
  header.first = 1;
  header.last = 3;
  header.source = "file";
  const std::string above =
      dumpHeaderLine(header) + dumpLine(1, "one") + dumpLine(2, "Camera 2") + dumpLine(3, "");
  return above + dumpEndLine(3, above);
}

}  // namespace

TEST(DumpLines, AWholeDumpParsesWithItsDevice) {
  const std::string dump = wholeDump();
  EXPECT_EQ(dump.rfind("# pellix-dump device=5 first=1 last=3 slots=3 time=", 0), 0u) << dump;
  EXPECT_NE(dump.find(" version="), std::string::npos);
  EXPECT_NE(dump.find(" build=\""), std::string::npos);
  for (const std::string& form : {dump, withCrLf(dump), dump + "\n\n"}) {
    const ParsedDump parsed = parseDump(form);
    EXPECT_EQ(problemsOf(parsed), "");
    EXPECT_TRUE(parsed.hasHeader);
    EXPECT_EQ(parsed.device, 5);
    EXPECT_EQ(entriesOf(parsed), (Slots{{1, "one"}, {2, "Camera 2"}, {3, ""}}));
  }
}

// file-dump names the file it read: one with a data file's name stands for its device, so
// that restore can refuse it for another; any other file names no device.
TEST(DumpLines, AFileDumpStandsForTheDeviceItsFileIsNamedFor) {
  const struct {
    const char* file;
    std::optional<long> device;
  } cases[] = {
      {"C:\\data\\DEV_005.DAT", 5},
      {"Z:/srv/pellix/studio1/data/dev_1234.dat", 1234},
      {"DEV_006.DAT", 6},
      {"C:\\old\\DEV_006.DAT.bak", std::nullopt},
      {"C:\\copies\\camera \"A\".dat", std::nullopt},
      {"C:\\DEV_.DAT", std::nullopt},
      {"C:\\DEV_x05.DAT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    DumpHeader file;
    file.file = c.file;
    file.first = file.last = 7;
    const std::string above = dumpHeaderLine(file) + dumpLine(7, "x");
    const ParsedDump fromFile = parseDump(above + dumpEndLine(1, above));
    EXPECT_EQ(problemsOf(fromFile), "");
    EXPECT_EQ(fromFile.device, c.device);
  }
}

// A dump cut at every byte is refused, whole or not at a line's end, and so is one whose end
// line disagrees; an older dump (no header) still parses, with its last LF.
TEST(DumpLines, ACutOrAlteredDumpIsRefused) {
  const std::string dump = wholeDump();
  for (std::size_t length = 1; length < dump.size(); ++length) {
    const ParsedDump parsed = parseDump(dump.substr(0, length));
    EXPECT_FALSE(parsed.problems.empty()) << "cut to " << length << " bytes was taken";
  }
  struct Case {
    const char* name;
    std::string input;
    const char* reason;
  };
  const std::string header = dump.substr(0, dump.find('\n') + 1);
  const Case cases[] = {
      {"cut inside the last slot line", "1\tone\n2\tCamer", "no line feed"},
      {"cut inside the end line", header + "1\tone\n# end of dump: 1 sl", "no line feed"},
      {"header without end line", header + "1\tone\n2\tCamera 2\n3\t\n", "no end line"},
      {"end line says fewer", header + "1\tone\n# end of dump: 2 slots\n", "says 2 slots"},
      {"end line disagrees with the header",
       header + "1\tone\n2\ttwo\n3\t\n4\tfour\n# end of dump: 4 slots\n", "the header 3"},
      {"lines after the end line", header + "1\tone\n2\ttwo\n3\t\n# end of dump: 3 slots\n4\tx\n",
       "lines follow the end line"},
      {"end line garbled", header + "1\tone\n2\ttwo\n3\t\n# end of dump: three slots\n", "is not"},
      {"old dump with a wrong end line", "1\tone\n# end of dump: 2 slots\n", "says 2 slots"},
      {"header without a slot count", "# pellix-dump device=5\n1\tx\n# end of dump: 1 slots\n",
       "no slot count"},
      {"an end line in the middle, another at the end",
       header + "1\tone\n# end of dump: 3 slots\n2\ttwo\n3\t\n# end of dump: 3 slots\n",
       "3: lines follow the end line"},
      {"a note above the header", "# kept from device 5\n" + header + "1\tone\n2\ttwo\n3\t\n",
       "2: a header line below the first line"},
      {"two dumps run together", dump + header + "4\tx\n# end of dump: 1 slots\n",
       "a header line below the first line"},
      {"a UTF-8 byte order mark before the header", "\xEF\xBB\xBF" + dump, "1: no tab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedDump parsed = parseDump(c.input);
    EXPECT_NE(problemsOf(parsed).find(c.reason), std::string::npos) << problemsOf(parsed);
  }
  EXPECT_EQ(problemsOf(parseDump("1\tone\n2\tCamera 2\n")), "") << "an older dump";
  EXPECT_EQ(problemsOf(parseDump("1\tone\n# end of dump: 1 slots\n")), "");
}

namespace {

// A whole dump of device 5, slots 1-20, as dump writes it.
std::string dumpOfTwenty() {
  DumpHeader header;
  header.device = 5;
  header.first = 1;
  header.last = 20;
  header.source = "driver";
  std::string dump = dumpHeaderLine(header);
  for (long slot = 1; slot <= 20; ++slot) dump += dumpLine(slot, "Studio " + std::to_string(slot));
  return dump + dumpEndLine(20, dump);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Edits that another program or a person may make to a dump, and what restore is told: a line
// it refuses (named problem), a checksum that fails (refused unless --edited), no checksum at
// all (restored with a warning), or a good dump. The header's device check cannot be passed
// by making the header look like a comment, nor the range by renumbering a line, nor the text
// by changing it.
TEST(DumpLines, ATableOfDumpEdits) {
  using pellix::tools::DumpChecksum;
  const std::string dump = dumpOfTwenty();
  const std::string header = dump.substr(0, dump.find('\n') + 1);
  const std::string body = dump.substr(header.size(), dump.rfind("# end") - header.size());
  const std::string endLine = dump.substr(dump.rfind("# end"));
  struct Case {
    const char* edit;
    std::string input;
    const char* problem;  // a part of a named problem; "" when the lines are all good
    DumpChecksum checksum;
  };
  const Case cases[] = {
      {"none", dump, "", DumpChecksum::Good},
      {"CR LF line ends", withCrLf(dump), "", DumpChecksum::Good},
      {"a blank before the header", " " + dump, "looks like a dump header but is not exactly",
       DumpChecksum::Bad},
      {"no blank after #", "#" + dump.substr(2), "looks like a dump header", DumpChecksum::Bad},
      {"a capital P", replaced(dump, "# pellix-dump", "# Pellix-dump"), "looks like a dump header",
       DumpChecksum::Bad},
      {"an underscore", replaced(dump, "# pellix-dump", "#  PELLIX_DUMP"),
       "looks like a dump header", DumpChecksum::Bad},
      {"a slot renumbered past the range", replaced(dump, "\n20\tStudio 20", "\n100\tStudio 20"),
       "slot 100 is outside the header's range 1-20", DumpChecksum::Bad},
      {"a text changed in the middle", replaced(dump, "Studio 11", "Studio 1l"), "",
       DumpChecksum::Bad},
      {"a slot line dropped and the count mended",
       replaced(replaced(dump, "12\tStudio 12\n", ""), "dump: 20 slots", "dump: 19 slots"), "the header 20",
       DumpChecksum::Bad},
      {"the header's device changed", replaced(dump, "device=5", "device=9"), "",
       DumpChecksum::Bad},
      {"the checksum taken off", replaced(dump, endLine, "# end of dump: 20 slots\n"), "",
       DumpChecksum::Bad},
      {"a checksum of one digit changed",
       endLine.back() == '\n' && endLine[endLine.size() - 2] == '0'
           ? replaced(dump, endLine, endLine.substr(0, endLine.size() - 2) + "1\n")
           : replaced(dump, endLine, endLine.substr(0, endLine.size() - 2) + "0\n"),
       "", DumpChecksum::Bad},
      {"a comment added above the end line", header + body + "# note\n" + endLine, "",
       DumpChecksum::Bad},
      {"a header with a reversed range", replaced(dump, "first=1 last=20", "first=20 last=1"),
       "are not a range", DumpChecksum::Bad},
      {"an old dump: no header, no end line", body, "", DumpChecksum::None},
      {"an old dump with an end line of its own", body + "# end of dump: 20 slots\n", "",
       DumpChecksum::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    const ParsedDump parsed = parseDump(c.input);
    if (*c.problem == '\0')
      EXPECT_EQ(problemsOf(parsed), "");
    else
      EXPECT_NE(problemsOf(parsed).find(c.problem), std::string::npos) << problemsOf(parsed);
    EXPECT_EQ(parsed.checksum, c.checksum) << parsed.checksumReason;
  }
}
