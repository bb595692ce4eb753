// The test prefix's printer, seen from a test: where its pages go, its line metrics, and
// the text read back out of a printed PostScript page.
//
// The printer is set up once per prefix by pellix_printer_setup.exe (ctest fixture
// "printer"): Wine's PostScript driver on the port LPT1:, whose finished jobs Wine writes
// to the Unix file named by HKCU\Software\Wine\Printing\Spooler "LPT1:". A test points that
// value at a fresh file of its own and puts the old value back afterwards.
//
// Reading the text back: Wine's PostScript driver downloads the TrueType font it prints
// with and shows each character by its glyph name, one "/name glyphshow" line each, after
// a "x y moveto" at the start of each TextOut (at the baseline, in device units). The
// background box of a TextOut is drawn inside gsave ... grestore. For example, "Hi" at
// x 30, y 0 with an ascent of 80:
//   gsave 30 0 moveto ... fill grestore
//   30 80 moveto
//   ...font data...
//   /H glyphshow
//   /i glyphshow
// Glyph names are those of the Adobe Glyph List ("space", "parenleft", "uni00E9"); a name
// that is not one of printable ASCII is reported rather than guessed.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pellix::systest {

// One TextOut as printed: its start point and the characters drawn.
struct PrintedRun {
  int x = 0;
  int y = 0;  // the baseline
  std::string text;
  bool operator==(const PrintedRun&) const = default;
};

// "(30,80) "text"", for failure messages.
void PrintTo(const PrintedRun& run, std::ostream* out);

struct PrintedPages {
  int pages = 0;  // "%%Page:" comments
  std::vector<PrintedRun> runs;
  std::vector<std::string> unknownGlyphs;  // glyph names that could not be read
};

PrintedPages readPostScript(const std::string& postScript);

// The Unix path of a Windows path, through Wine's own export; empty outside Wine.
std::string unixPathOf(const std::string& windowsPath);

// While it lives, the printer's jobs go to `unixFile`; then the old target is put back.
class SpoolRedirect {
 public:
  explicit SpoolRedirect(const std::string& unixFile);
  ~SpoolRedirect();
  SpoolRedirect(const SpoolRedirect&) = delete;
  SpoolRedirect& operator=(const SpoolRedirect&) = delete;
  bool ok() const { return ok_; }

 private:
  std::optional<std::string> previous_;
  bool ok_ = false;
};

struct PrinterMetrics {
  std::string printer;
  int lineHeight = 0;  // tmHeight + tmExternalLeading of the default printer's font
  int ascent = 0;
};

// The default printer and its default font's metrics, from a device context of our own;
// nothing when there is no default printer.
std::optional<PrinterMetrics> defaultPrinterMetrics();

}  // namespace pellix::systest
