// Writing and reading dump lines (format in dump_format.h).
#include "dump_format.h"

#include <cstdio>
#include <map>
#include <optional>

#include "escape.h"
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

}  // namespace

std::string dumpLine(long slot, std::string_view text) {
  return std::to_string(slot) + "\t" + escapeSlotText(text) + "\n";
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
  std::map<long, std::size_t> firstLineOf;  // slot -> the line that named it first
  for (std::size_t i = 0; i < count; ++i) {
    if (isComment(lines[i])) continue;
    DumpEntry entry;
    entry.line = i + 1;
    if (auto reason = parseLine(lines[i], entry)) {
      parsed.problems.push_back({entry.line, std::move(*reason)});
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
  return parsed;
}

}  // namespace pellix::tools
