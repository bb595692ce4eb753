// The test prefix's printer: spool target, metrics, and reading printed PostScript.
#include "panel_printing.h"

#include <windows.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "printer_setup/spool_port.h"

namespace pellix::systest {

using printer_setup::readSpoolTarget;
using printer_setup::writeSpoolTarget;

namespace {

// Adobe Glyph List names of the printable ASCII characters, from 32 (space) to 126, in
// order; letters are named by themselves.
constexpr char ASCII_GLYPH_NAMES[] =
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft "
    "parenright asterisk plus comma hyphen period slash zero one two three four five six "
    "seven eight nine colon semicolon less equal greater question at "
    "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z "
    "bracketleft backslash bracketright asciicircum underscore grave "
    "a b c d e f g h i j k l m n o p q r s t u v w x y z "
    "braceleft bar braceright asciitilde";

// The character a glyph name stands for; nothing for names outside printable ASCII.
std::optional<char> glyphCharacter(const std::string& name) {
  // The map is filled once, on the first call, by walking the list with a code that starts at 32:
  // "space" gets 32, "A" gets 65 and "asciitilde" gets 126. A name added, dropped or moved in the
  // list shifts the code of the names after it.
  static const std::map<std::string, char> byName = [] {
    std::map<std::string, char> names;
    std::istringstream list(ASCII_GLYPH_NAMES);
    char code = ' ';
    for (std::string name; list >> name;) names[name] = code++;
    return names;
  }();
  if (const auto found = byName.find(name); found != byName.end()) return found->second;
  // Accepts the form "uni" plus four hex digits. "uni0041" gives 0x41 = 65, so 'A'; "uni00E9"
  // gives 233, which is outside 32 to 126, so it ends as nothing, like an unknown name.
  if (name.size() == 7 && name.starts_with("uni")) {
    const long code = std::strtol(name.c_str() + 3, nullptr, 16);
    if (code >= 32 && code < 127) return static_cast<char>(code);
  }
  return std::nullopt;
}

}  // namespace

void PrintTo(const PrintedRun& run, std::ostream* out) {
  *out << "(" << run.x << "," << run.y << ") \"" << run.text << "\"";
}

// Scans line by line and keeps only the page count, the last start point and the glyphs shown
// after it, so one run collects the characters up to the next accepted moveto.
PrintedPages readPostScript(const std::string& postScript) {
  static const std::regex moveTo(R"(^(-?\d+) (-?\d+) moveto$)");
  static const std::regex glyphShow(R"(^/(\S+) glyphshow$)");
  PrintedPages printed;
  std::istringstream lines(postScript);
  std::string line;
  int saved = 0;  // gsave depth: background boxes are drawn inside gsave ... grestore
  std::smatch match;
  while (std::getline(lines, line)) {
    // getline splits at the line feed only; a carriage return left at the end would keep both
    // patterns and the gsave comparisons from matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The colon matters: the document-wide "%%Pages:" comment does not match and is not counted.
    if (line.starts_with("%%Page:")) ++printed.pages;
    if (printed.pages == 0) continue;  // the prolog defines procedures, it draws nothing
    if (line == "gsave") ++saved;
    if (line == "grestore" && saved > 0) --saved;
    // A moveto inside gsave belongs to a background box and must not open a run. A glyphshow is
    // taken at whatever depth it stands.
    if (saved == 0 && std::regex_match(line, match, moveTo)) {
      printed.runs.push_back({std::stoi(match[1]), std::stoi(match[2]), {}});
    } else if (std::regex_match(line, match, glyphShow)) {
      // A glyph shown before the first accepted moveto goes into a run at 0,0, because back()
      // needs a non-empty vector.
      if (printed.runs.empty()) printed.runs.push_back({});
      if (const auto character = glyphCharacter(match[1]))
        printed.runs.back().text += *character;
      else
        printed.unknownGlyphs.push_back(match[1]);
    }
  }
  return printed;
}

std::string unixPathOf(const std::string& windowsPath) {
  using Convert = char*(CDECL*)(const WCHAR*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  // The extra element holds the terminating null, which the length of -1 below makes the
  // conversion write as well.
  std::wstring wide(windowsPath.size() + 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide.data(),
                      static_cast<int>(wide.size()));
  char* converted = convert(wide.c_str());
  if (!converted) return {};
  std::string result = converted;
  // The returned string was allocated on the process heap and belongs to the caller, so it is
  // copied first and freed here.
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

// previous_ is declared before ok_ and so initialised first: the old target is read before the new
// one overwrites it. An empty path writes nothing and leaves ok() false.
SpoolRedirect::SpoolRedirect(const std::string& unixFile)
    : previous_(readSpoolTarget()), ok_(!unixFile.empty() && writeSpoolTarget(unixFile)) {}

SpoolRedirect::~SpoolRedirect() {
  if (ok_ && previous_) writeSpoolTarget(*previous_);
}

std::optional<PrinterMetrics> defaultPrinterMetrics() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetDefaultPrinterA(name, &size)) return std::nullopt;
  const HDC printer = CreateDCA("WINSPOOL", name, nullptr, nullptr);
  if (!printer) return std::nullopt;
  // A new device context has the system's default font selected, so these are that font's metrics,
  // in the printer's device units.
  TEXTMETRICA metrics{};
  const bool measured = GetTextMetricsA(printer, &metrics);
  // Deleted before the result is checked, so that a failed measurement releases the context too.
  DeleteDC(printer);
  if (!measured) return std::nullopt;
  return PrinterMetrics{name, static_cast<int>(metrics.tmHeight + metrics.tmExternalLeading),
                        static_cast<int>(metrics.tmAscent)};
}

}  // namespace pellix::systest
