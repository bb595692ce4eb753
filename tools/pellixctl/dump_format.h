// Dump lines as "dump" and "file-dump" write them and as "restore" reads them back.
//
// A dump is a run of lines "SLOT<TAB>ESCAPED-TEXT<LF>" (the escaping is in escape.h), e.g.
//   12<TAB>Studio\tA\\B\x01\xe9
// restore takes an input only when every line is one that dump could have written:
//  - SLOT is the slot number in decimal, 1-4096, with no sign, blank or leading zero;
//  - one tab follows it;
//  - the escaped text holds only the characters 0x20-0x7E, and every escape is complete;
//  - the text it stands for has at most 255 bytes and no zero byte (\x00);
//  - no slot stands on two lines.
// A line may end in CR LF instead of LF (one CR before the LF is dropped); the last line may
// lack its LF, and one empty line may close the input. Any other empty line is bad, and so
// is an input that holds no line at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::tools {

// One line of a dump: "SLOT<TAB>ESCAPED-TEXT<LF>".
std::string dumpLine(long slot, std::string_view text);

struct DumpEntry {
  long slot = 0;
  std::string text;      // unescaped: the slot's bytes
  std::size_t line = 0;  // 1 for the first line
};

struct DumpProblem {
  std::size_t line = 0;  // 0: the input as a whole
  std::string reason;
};

struct ParsedDump {
  std::vector<DumpEntry> entries;     // in the order of the input
  std::vector<DumpProblem> problems;  // every bad line, in order; empty when all is well
};

ParsedDump parseDump(std::string_view input);

}  // namespace pellix::tools
