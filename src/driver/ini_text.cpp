// Setting keys in the text of an INI file (see ini_text.h).
#include "driver/ini_text.h"

#include <cctype>
#include <string_view>

namespace pellix {

namespace {

// Strips spaces and tabs only. The result is a view into the caller's text, empty when the line is
// all blanks.
std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// Ignores case. The casts keep bytes above 127 from reaching tolower as negative values, which is
// undefined.
bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A line without its line end: "[name]" gives the section's name.
std::optional<std::string_view> sectionOf(std::string_view line) {
  line = trimmed(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  // Whatever follows the first bracket is ignored: "[ Device ] x" gives "Device".
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trimmed(line.substr(1, close - 1));
}

// A comment line such as "; Name=x" yields "; Name", so it does not match the key "Name".
std::optional<std::string_view> keyOf(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return trimmed(line.substr(0, equals));
}

struct Line {
  std::string text;  // without its line end
  std::string end;   // "\r\n", "\n", or "" for a last line without one
};

// Joining each text and end again gives the input byte for byte; a final line feed adds no empty
// line after it.
std::vector<Line> splitLines(const std::string& text) {
  std::vector<Line> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string::npos) {
      lines.push_back({text.substr(start), ""});
      break;
    }
    const bool cr = feed > start && text[feed - 1] == '\r';
    lines.push_back({text.substr(start, feed - start - (cr ? 1 : 0)), cr ? "\r\n" : "\n"});
    start = feed + 1;
  }
  return lines;
}

void setKey(std::vector<Line>& lines, const platform::ProfileKey& key, const std::string& eol) {
  const std::string entry = key.key + "=" + key.value;
  std::optional<std::size_t> section, lastInSection;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = sectionOf(lines[i].text)) {
      // Only the first section of that name is searched; a later duplicate is left alone.
      if (section) break;  // the next section: the key is not in ours
      if (sameWord(*name, key.section)) section = lastInSection = i;
      continue;
    }
    if (!section) continue;
    if (const auto name = keyOf(lines[i].text); name && sameWord(*name, key.key)) {
      // The line's own end stays, even when it is empty.
      lines[i].text = entry;
      return;
    }
    // Blank lines do not count, so a new key goes above the gap before the next section: with
    // "[A]", "x=1", "", "[B]" it is inserted at index 2.
    if (!trimmed(lines[i].text).empty()) lastInSection = i;
  }
  // Reached only when a line will be added: without an end here, the new entry could run on from
  // the last line's text.
  if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;
  if (!section) {
    lines.push_back({"[" + key.section + "]", eol});
    lines.push_back({entry, eol});
    return;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastInSection + 1), Line{entry, eol});
}

}  // namespace

std::optional<std::string> iniTextWithKeys(std::string text,
                                           const std::vector<platform::ProfileKey>& keys) {
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') ||
                           (text[0] == '\xFE' && text[1] == '\xFF')))
    return std::nullopt;
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // Added lines get "\n" only when the text has line feeds and none follows a "\r".
  const std::string eol = text.find('\n') == std::string::npos || text.find("\r\n") != std::string::npos
                              ? "\r\n"
                              : "\n";
  std::vector<Line> lines = splitLines(text);
  // Each key sees the lines left by the one before, so two keys of a missing section share one new
  // header.
  for (const platform::ProfileKey& key : keys) setKey(lines, key, eol);
  std::string out;
  for (const Line& line : lines) out += line.text + line.end;
  return out;
}

}  // namespace pellix
