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
// A line may end in CR LF instead of LF (one CR before the LF is dropped), and blank lines may
// close the input. Any other empty line is bad, and so is an input that holds no line at all.
// Every line ends in its LF: an input whose last byte is not a LF was cut short.
//
// A dump starts with a header line and ends with an end line, both comments to a reader:
//   # pellix-dump device=5 first=1 last=4096 slots=4096 time=2026-12-17T16:30:05Z
//     version=1.0.0.1 build="8e1a3a5c0d12 2026-12-17" source=file checksum=sha256  (one line)
//   # end of dump: 4096 slots sha256=<64 hex digits>
// (file-dump names the file it read, file="...", instead of the device.) An input with the
// header must hold the end line as its last line, with as many slot lines as it says, each
// slot within the header's first-last: one that lacks it or disagrees was cut short or
// edited. The end line's checksum is the SHA-256 (checksum.h) of every byte above it, a CR
// before a LF not counted (a copy that took CR LF line ends keeps its checksum); a dump whose
// header says checksum=sha256 must carry it. Inputs without a header (dumps of older
// versions, hand-written lists) need no end line; an end line they hold is checked.
// The first line is exactly a header or nothing like one: a line that looks like a header
// (# and pellix-dump, in any case, with any blanks) but is not exactly one would pass as a
// comment, and with it the device check; so would a header below the first line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::tools {

// One line of a dump: "SLOT<TAB>ESCAPED-TEXT<LF>".
std::string dumpLine(long slot, std::string_view text);

// What the header line of a dump says.
struct DumpHeader {
  std::optional<long> device;  // nothing for file-dump, which names its file instead
  std::string file;            // file-dump's file
  long first = 0, last = 0;
  std::string source;  // how the slots were read: "file" (the data file) or "driver"
};
// The header line, with the time of now and this build's version.
std::string dumpHeaderLine(const DumpHeader& header);
// "# end of dump: N slots sha256=HEX<LF>", HEX the checksum of `above`, the dump's bytes
// before its end line.
std::string dumpEndLine(long slots, std::string_view above);

struct DumpEntry {
  long slot = 0;
  std::string text;      // unescaped: the slot's bytes
  std::size_t line = 0;  // 1 for the first line
};

struct DumpProblem {
  std::size_t line = 0;  // 0: the input as a whole
  std::string reason;
};

// What the end line's checksum says of the dump: it carries none (a dump of an older
// version, a hand-written list), it matches, or it fails (the dump was changed or damaged
// after it was written, or the checksum was taken off a dump whose header asks for one).
enum class DumpChecksum { None, Good, Bad };

struct ParsedDump {
  bool hasHeader = false;
  DumpChecksum checksum = DumpChecksum::None;
  std::string checksumReason;  // why it is Bad
  // The header's device, when it names one; for file-dump's, the device whose data file
  // it read, when the file bears a data file's name (DEV_006.DAT).
  std::optional<long> device;
  std::optional<long> first, last;    // the header's slot range
  std::vector<DumpEntry> entries;     // in the order of the input
  std::vector<DumpProblem> problems;  // every bad line, in order; empty when all is well
};

ParsedDump parseDump(std::string_view input);

// The header's time ("2026-12-17T16:30:05Z", UTC) when `input` starts with a header line
// that names one; empty otherwise.
std::string dumpTimeOf(std::string_view input);

}  // namespace pellix::tools
