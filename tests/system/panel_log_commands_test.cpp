// System tests of the two logging commands with the real file system and a real printer
// device: "IF" lines in a log file under the test's folder, and "IH" lines printed as
// PostScript pages by Wine's PostScript driver, read back from the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness/panel_fixture.h"
#include "harness/panel_printing.h"

namespace pellix::systest {
namespace {

// "IF": append (field 2 = 0) or start afresh, in text mode.
using PanelFileLog = PanelTest;

TEST_F(PanelFileLog, AppendsAndStartsAfreshWithCrLfLineEnds) {
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  const std::string log = joinPath(root.path(), "log.txt");
  struct Step {
    std::string command;
    std::string file;  // the whole file afterwards
  };
  const std::vector<Step> steps = {
      {"IF 7 0 '" + log + "' 'first line'", "first line\r\n"},
      // The first field is not compared with the device number.
      {"IF 99 0 '" + log + "' 'second line'", "first line\r\nsecond line\r\n"},
      {"IF 7 0 '" + log + "' 'two\nparts'", "first line\r\nsecond line\r\ntwo\r\nparts\r\n"},
      {"IF 7 0 '" + log + "' ''", "first line\r\nsecond line\r\ntwo\r\nparts\r\n\r\n"},
      {"IF 7 1 '" + log + "' 'afresh'", "afresh\r\n"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(sendCommand(step.command)) << step.command;
    EXPECT_EQ(readFileText(log), step.file) << "after " << step.command;
  }
  // The panel's file list is sorted, with its last line selected.
  const std::vector<std::string> shown = {"", "afresh", "first line", "second line", "two\nparts"};
  ASSERT_EQ(listCount(panel, IDC_FILE_LIST), static_cast<int>(shown.size()));
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(listEntry(panel, IDC_FILE_LIST, static_cast<int>(i)), shown[i]) << i;
  EXPECT_EQ(listSelection(panel, IDC_FILE_LIST), static_cast<int>(shown.size()) - 1);
}

TEST_F(PanelFileLog, DropsALineWhoseFileCannotBeOpened) {
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  const std::string log = joinPath(joinPath(root.path(), "missing"), "log.txt");
  ASSERT_TRUE(sendCommand("IF 7 0 '" + log + "' 'lost'"));
  EXPECT_FALSE(readFileBytes(log));
  EXPECT_EQ(listCount(panel, IDC_FILE_LIST), 0);
}

// "IH": lines held for the printer, printed as one page by the test prefix's default
// printer into a spool file of the test's own.
class PanelPrinting : public PanelTest {
 protected:
  void SetUp() override {
    spoolFile = joinPath(root.path(), "printer.ps");
    spool = std::make_unique<SpoolRedirect>(unixPathOf(spoolFile));
    ASSERT_TRUE(spool->ok()) << "cannot point the printer at " << spoolFile;
    metrics = defaultPrinterMetrics();
    ASSERT_TRUE(metrics) << "no default printer: run the printer set-up (ctest fixture printer)";
    ASSERT_NO_FATAL_FAILURE(startWithPanel());
  }

  void TearDown() override {
    PanelTest::TearDown();
    spool.reset();
  }

  // The spool file once it holds a whole PostScript document. Wine writes each job into
  // the file, replacing what was there, when the document ends.
  std::optional<std::string> printedDocument() const {
    std::optional<std::string> text;
    waitUntil([&] {
      text = readFileText(spoolFile);
      return text && text->find("%%EOF") != std::string::npos;
    });
    if (text && text->find("%%EOF") == std::string::npos) text.reset();
    return text;
  }

  // Checks that a printed document is one page with `lines` drawn top to bottom at x 30,
  // one every printLineHeight from y 0.
  void expectPage(const std::string& document, const std::vector<std::string>& lines) const {
    const PrintedPages printed = readPostScript(document);
    EXPECT_EQ(printed.pages, 1);
    EXPECT_TRUE(printed.unknownGlyphs.empty()) << printed.unknownGlyphs.front();
    std::vector<PrintedRun> expected;
    for (std::size_t i = 0; i < lines.size(); ++i)
      expected.push_back(
          {30, metrics->ascent + static_cast<int>(i) * metrics->lineHeight, lines[i]});
    EXPECT_EQ(printed.runs, expected);
  }

  std::size_t traced(const std::string& text) const {
    const auto lines = driver->traceLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), trace(text)));
  }

  std::string spoolFile;
  std::unique_ptr<SpoolRedirect> spool;
  std::optional<PrinterMetrics> metrics;
};

// Line i of a test page; line 10 is 100 characters long.
std::string pageLine(int i) {
  char text[128];
  std::snprintf(text, sizeof text, "%02d Studio %d - take %c: (camera/%d) ok!", i, 67 - i,
                'A' + i % 26, i * 7);
  std::string line = text;
  if (i == 10) {
    while (line.size() < 100) line += " 0123456789";
    line.resize(100);
  }
  return line;
}

TEST_F(PanelPrinting, SixtySeventhLinePrintsThePageWithLinesCutTo66) {
  std::vector<std::string> printedLines;
  for (int i = 0; i < 66; ++i) {
    ASSERT_TRUE(sendCommand("IH 0 '" + pageLine(i) + "'")) << i;
    printedLines.push_back(pageLine(i).substr(0, 66));
  }
  EXPECT_EQ(listCount(panel, IDC_PRINTER_LIST), 66);
  EXPECT_FALSE(readFileBytes(spoolFile)) << "printed before the page was full";
  EXPECT_EQ(traced("Printing 66 lines"), 0u);
  // The panel shows the long line whole.
  bool longLineShown = false;
  for (int i = 0; i < 66; ++i)
    longLineShown |= listEntry(panel, IDC_PRINTER_LIST, i) == pageLine(10);
  EXPECT_TRUE(longLineShown) << "the 100-character line is not in the printer list";

  ASSERT_TRUE(sendCommand("IH 0 '" + pageLine(66) + "'"));
  printedLines.push_back(pageLine(66));
  const auto page = printedDocument();
  ASSERT_TRUE(page) << "no page in " << spoolFile;
  expectPage(*page, printedLines);
  EXPECT_EQ(traced("Printing 67 lines"), 1u);
  EXPECT_EQ(listCount(panel, IDC_PRINTER_LIST), 0);

  // The next page starts empty, on the same printer.
  ASSERT_TRUE(DeleteFileA(spoolFile.c_str()));
  ASSERT_TRUE(sendCommand("IH 1 'Next page'"));
  const auto next = printedDocument();
  ASSERT_TRUE(next) << "no second page in " << spoolFile;
  expectPage(*next, {"Next page"});
  EXPECT_EQ(traced("Printing 1 lines"), 1u);
}

TEST_F(PanelPrinting, NonZeroFirstFieldPrintsAShortPage) {
  const std::vector<std::string> commands = {"IH 0 'Zulu first'", "IH 0 'Alpha second'",
                                             "IH 2 'Mike third'"};
  for (const auto& command : commands) ASSERT_TRUE(sendCommand(command)) << command;
  const auto page = printedDocument();
  ASSERT_TRUE(page) << "no page in " << spoolFile;
  // In arrival order, not in the sorted order of the panel's list.
  expectPage(*page, {"Zulu first", "Alpha second", "Mike third"});
  EXPECT_EQ(traced("Printing 3 lines"), 1u);
  EXPECT_EQ(listCount(panel, IDC_PRINTER_LIST), 0);
}

}  // namespace
}  // namespace pellix::systest
