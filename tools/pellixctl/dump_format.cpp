// Writing and reading dump lines (format in dump_format.h).
#include "dump_format.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

#include "checksum.h"
#include "escape.h"
#include "output.h"
#include "pellix_version.h"
#include "slots.h"

namespace pellix::tools {
namespace {

// The slot number before the tab: 1-4096 in plain decimal, as dumpLine writes it.
std::optional<long> parseSlot(std::string_view word) {
  if (word.empty() || word.size() > 4) return std::nullopt;
  long value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < SLOT_FIRST || value > SLOT_LAST) return std::nullopt;
  return value;
}

// A part of a bad line for a message: escaped, so that the message stays one printable line,
// and cut after 20 characters.
std::string shown(std::string_view part) {
  std::string text = escapeSlotText(part.substr(0, 20));
  if (part.size() > 20) text += "...";
  return "'" + text + "'";
}

std::string byteName(unsigned char byte) {
  char name[8];
  std::snprintf(name, sizeof name, "0x%02x", byte);
  return name;
}

// The escape at the start of `rest` (only characters 0x20-0x7E), which unescapeSlotText
// refused, named as it stands in the line.
std::string badEscape(std::string_view rest, std::size_t column) {
  const std::string at = " at column " + std::to_string(column);
  if (rest.size() < 2) return "a backslash at the end of the text" + at + " (write \\\\ for one)";
  if (rest[1] == 'x')
    return "the escape '" + std::string(rest.substr(0, 4)) + "'" + at +
           " lacks two hex digits after \\x";
  return "an unknown escape '" + std::string(rest.substr(0, 2)) + "'" + at +
         " (known: \\\\ \\t \\n \\r \\xHH)";
}

// Lines that a dump never holds but a hand-edited one may: a comment (its first non-blank
// is #) anywhere, and blank lines at the end.
bool isComment(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t");
  return start != std::string_view::npos && line[start] == '#';
}
bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// One line without its LF and CR: the entry, or the reason it is bad.
std::optional<std::string> parseLine(std::string_view line, DumpEntry& entry) {
  if (line.empty()) return "an empty line";
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return "no tab after the slot number in " + shown(line);
  const std::string_view number = line.substr(0, tab);
  if (number.empty()) return "no slot number before the tab";
  const auto slot = parseSlot(number);
  if (slot && number[0] == '0')
    return "the slot number " + shown(number) + " has a leading zero (dump writes it as " +
           std::to_string(*slot) + ")";
  if (!slot) return "the slot number " + shown(number) + " is not a number from 1 to 4096";
  const std::string_view escaped = line.substr(tab + 1);
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(escaped[i]);
    if (c < 0x20 || c > 0x7E)
      return "the text holds the raw byte " + byteName(c) + " at column " +
             std::to_string(tab + 2 + i) + " (a dump writes it as an escape)";
  }
  std::size_t badAt = 0;
  auto text = unescapeSlotText(escaped, &badAt);
  if (!text) return badEscape(escaped.substr(badAt), tab + 2 + badAt);
  if (text->size() > SLOT_TEXT_MAX)
    return "the text has " + std::to_string(text->size()) + " characters; a slot holds at most 255";
  if (text->find('\0') != std::string::npos)
    return "the text holds a zero byte (\\x00), which no slot text can hold";
  entry.slot = *slot;
  entry.text = std::move(*text);
  return std::nullopt;
}

constexpr std::string_view HEADER_MARK = "# pellix-dump ";
constexpr std::string_view END_MARK = "# end of dump: ";
constexpr std::string_view CHECKSUM_MARK = " sha256=";

// A comment that reads as a header once blanks, '#', '-' and '_' are left out and case is
// ignored: "#pellix-dump", " # Pellix-dump", "# PELLIX_DUMP".
bool looksLikeHeader(std::string_view line) {
  if (!isComment(line)) return false;
  std::string squeezed;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '#' || c == '-' || c == '_') continue;
    squeezed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (squeezed.size() == 10) break;
  }
  return squeezed == "pellixdump";
}

// The bytes with each CR before a LF left out.
std::string withoutCrBeforeLf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  return out;
}

// The value of `key` in a header line's "key=value" words (a value may be a quoted text).
std::optional<std::string> headerValue(std::string_view line, std::string_view key) {
  std::size_t at = HEADER_MARK.size();
  while (at < line.size()) {
    const std::size_t equals = line.find('=', at);
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(at, equals - at);
    std::size_t end = equals + 1;
    if (end < line.size() && line[end] == '"') {
      for (++end; end < line.size() && line[end] != '"'; ++end)
        if (line[end] == '\\') ++end;
      ++end;
    } else {
      end = line.find(' ', end);
      if (end == std::string_view::npos) end = line.size();
    }
    if (name == key) return std::string(line.substr(equals + 1, end - equals - 1));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<long> plainNumber(std::string_view word) {
  if (word.empty() || word.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An end line "# end of dump: N slots", with " sha256=HEX" after it or not.
struct EndLine {
  long count = 0;
  std::optional<std::string> checksum;
};

// The end line's count and checksum; nothing when the line is not one.
std::optional<EndLine> parseEndLine(std::string_view line) {
  if (!line.starts_with(END_MARK)) return std::nullopt;
  line.remove_prefix(END_MARK.size());
  EndLine end;
  if (const std::size_t mark = line.find(CHECKSUM_MARK); mark != std::string_view::npos) {
    const std::string_view hex = line.substr(mark + CHECKSUM_MARK.size());
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos)
      return std::nullopt;
    end.checksum = std::string(hex);
    line = line.substr(0, mark);
  }
  if (!line.ends_with(" slots")) return std::nullopt;
  line.remove_suffix(6);
  const auto count = plainNumber(line);
  if (!count) return std::nullopt;
  end.count = *count;
  return end;
}

// The device whose data file file-dump read, by the file's name (DEV_006.DAT), from the
// header's quoted file="..."; nothing for a file of another name.
std::optional<long> deviceOfDataFile(std::string_view file) {
  if (file.starts_with('"')) file.remove_prefix(1);
  if (file.ends_with('"')) file.remove_suffix(1);
  const std::size_t slash = file.find_last_of("\\/");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::string name(file);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!name.starts_with("DEV_") || !name.ends_with(".DAT") || name.size() < 11) return std::nullopt;
  return plainNumber(std::string_view(name).substr(4, name.size() - 8));
}

// The header's device and slot count into `parsed`; a problem when it is not one a dump
// writes.
void readHeader(std::string_view line, ParsedDump& parsed) {
  parsed.hasHeader = true;
  const auto slots = headerValue(line, "slots");
  if (!slots || !plainNumber(*slots)) {
    parsed.problems.push_back({1, "the header line names no slot count (slots=N)"});
    return;
  }
  const auto first = headerValue(line, "first"), last = headerValue(line, "last");
  const auto from = first ? plainNumber(*first) : std::nullopt;
  const auto to = last ? plainNumber(*last) : std::nullopt;
  if (!from || !to || *from < SLOT_FIRST || *to > SLOT_LAST || *from > *to ||
      *to - *from + 1 != *plainNumber(*slots)) {
    parsed.problems.push_back(
        {1, "the header line's slots (first=, last=, slots=) are not a range of 1-4096 and its "
            "count"});
    return;
  }
  parsed.first = *from;
  parsed.last = *to;
  if (const auto device = headerValue(line, "device")) {
    parsed.device = plainNumber(*device);
    if (!parsed.device)
      parsed.problems.push_back({1, "the header line's device '" + *device + "' is no number"});
  } else if (const auto file = headerValue(line, "file")) {
    parsed.device = deviceOfDataFile(*file);
  }
}

// The end line's checksum against the bytes above it (`endLine` lies inside `input`).
void checkChecksum(std::string_view input, std::string_view endLine,
                   const std::optional<std::string>& carried, ParsedDump& parsed) {
  const bool asked =
      parsed.hasHeader && headerValue(input.substr(0, input.find('\n')), "checksum").has_value();
  if (!carried) {
    if (asked) {
      parsed.checksum = DumpChecksum::Bad;
      parsed.checksumReason = "its header says it carries a checksum, and its end line has none";
    }
    return;
  }
  const auto above = static_cast<std::size_t>(endLine.data() - input.data());
  const auto computed = sha256Hex(withoutCrBeforeLf(input.substr(0, above)));
  if (!computed) {
    parsed.checksum = DumpChecksum::Bad;
    parsed.checksumReason = "the system's SHA-256 could not be had to check it";
  } else if (*computed != *carried) {
    parsed.checksum = DumpChecksum::Bad;
    parsed.checksumReason = "its checksum does not match: it was changed or damaged after it was "
                            "written";
  } else {
    parsed.checksum = DumpChecksum::Good;
  }
}

// The end line against the header and the slot lines.
void checkEnd(std::string_view input, const std::vector<std::string_view>& lines,
              std::size_t count, ParsedDump& parsed) {
  std::optional<std::size_t> endAt;
  // The first end line counts: one in the middle ends the dump there, and whatever follows
  // it (the rest of a dump written twice, or another dump) is not part of it.
  for (std::size_t i = 0; i < count && !endAt; ++i)
    if (lines[i].starts_with(END_MARK)) endAt = i;
  if (!endAt) {
    if (parsed.hasHeader)
      parsed.problems.push_back(
          {0,
           "the dump has a header but no end line (\"# end of dump: N slots\"): it was cut "
           "short"});
    return;
  }
  const std::size_t lineNumber = *endAt + 1;
  const auto end = parseEndLine(lines[*endAt]);
  if (!end) {
    parsed.problems.push_back(
        {lineNumber, "the end line is not \"# end of dump: N slots\" (with sha256=HEX)"});
    return;
  }
  checkChecksum(input, lines[*endAt], end->checksum, parsed);
  const std::optional<long> said = end->count;
  if (*endAt + 1 != count) parsed.problems.push_back({lineNumber, "lines follow the end line"});
  const long held = static_cast<long>(parsed.entries.size());
  if (*said != held)
    parsed.problems.push_back({lineNumber, "the end line says " + std::to_string(*said) +
                                               " slots, the dump holds " + std::to_string(held)});
  const auto headerSlots =
      parsed.hasHeader ? headerValue(lines[0], "slots") : std::optional<std::string>{};
  if (headerSlots && plainNumber(*headerSlots) && *plainNumber(*headerSlots) != *said)
    parsed.problems.push_back({lineNumber, "the end line says " + std::to_string(*said) +
                                               " slots, the header " + *headerSlots});
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32] = {};
  if (const std::tm* utc = std::gmtime(&now))
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  return text;
}

}  // namespace

std::string dumpLine(long slot, std::string_view text) {
  return std::to_string(slot) + "\t" + escapeSlotText(text) + "\n";
}

std::string dumpHeaderLine(const DumpHeader& header) {
  std::string line(HEADER_MARK);
  line +=
      header.device ? "device=" + std::to_string(*header.device) : "file=" + quoted(header.file);
  line += " first=" + std::to_string(header.first) + " last=" + std::to_string(header.last) +
          " slots=" + std::to_string(header.last - header.first + 1) + " time=" + utcNow() +
          " version=" + PELLIX_VERSION_TEXT + " build=" + quoted(PELLIX_BUILD_TEXT);
  if (!header.source.empty()) line += " source=" + header.source;
  if (sha256Hex("")) line += " checksum=sha256";
  return line + "\n";
}

std::string dumpEndLine(long slots, std::string_view above) {
  std::string line = std::string(END_MARK) + std::to_string(slots) + " slots";
  if (const auto checksum = sha256Hex(withoutCrBeforeLf(above)))
    line += std::string(CHECKSUM_MARK) + *checksum;
  return line + "\n";
}

ParsedDump parseDump(std::string_view input) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  // Blank lines may close the input.
  std::size_t count = lines.size();
  while (count > 0 && isBlank(lines[count - 1])) --count;

  ParsedDump parsed;
  // A cut that fell at a line's end leaves a whole line, and the end line tells it; one that
  // fell inside a line leaves it without its LF.
  if (!input.empty() && !input.ends_with('\n'))
    parsed.problems.push_back(
        {lines.size(), "the last line has no line feed: the input was cut short"});
  if (!lines.empty() && lines[0].starts_with(HEADER_MARK))
    readHeader(lines[0], parsed);
  else if (!lines.empty() && looksLikeHeader(lines[0]))
    parsed.problems.push_back(
        {1, "the first line looks like a dump header but is not exactly one (\"# pellix-dump "
            "...\"): " + shown(lines[0])});
  std::map<long, std::size_t> firstLineOf;  // slot -> the line that named it first
  for (std::size_t i = 0; i < count; ++i) {
    // A header below the first line would pass as a comment, and with it the device check:
    // a note above another device's dump, or two dumps run together.
    if (i > 0 && looksLikeHeader(lines[i]))
      parsed.problems.push_back(
          {i + 1,
           "a header line below the first line (a note above the header, or two dumps "
           "run together): restore takes one dump whose header is its first line"});
    if (isComment(lines[i])) continue;
    DumpEntry entry;
    entry.line = i + 1;
    if (auto reason = parseLine(lines[i], entry)) {
      parsed.problems.push_back({entry.line, std::move(*reason)});
      continue;
    }
    if (parsed.first && (entry.slot < *parsed.first || entry.slot > *parsed.last)) {
      parsed.problems.push_back({entry.line, "slot " + std::to_string(entry.slot) +
                                                 " is outside the header's range " +
                                                 std::to_string(*parsed.first) + "-" +
                                                 std::to_string(*parsed.last)});
      continue;
    }
    const auto [first, fresh] = firstLineOf.emplace(entry.slot, entry.line);
    if (!fresh) {
      parsed.problems.push_back({entry.line, "slot " + std::to_string(entry.slot) +
                                                 " again (first on line " +
                                                 std::to_string(first->second) + ")"});
      continue;
    }
    parsed.entries.push_back(std::move(entry));
  }
  if (parsed.entries.empty() && parsed.problems.empty())
    parsed.problems.push_back({0, "the input holds no dump line"});
  else
    checkEnd(input, lines, count, parsed);
  return parsed;
}

std::string dumpTimeOf(std::string_view input) {
  if (!input.starts_with(HEADER_MARK)) return {};
  const std::string_view line = input.substr(0, input.find('\n'));
  return headerValue(line, "time").value_or("");
}

}  // namespace pellix::tools
