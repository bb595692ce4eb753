// The file-log command IF and the printer-line command IH.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "commands/dispatcher.h"
#include "driver_fixture.h"

namespace pellix::testing {
namespace {

// The fakes in world() keep each list's lines under its number: IF lines are read back from 1203,
// IH lines from 1204.
constexpr int kFileList = 1203, kPrinterList = 1204;

// Most tests hand command text straight to receiveCommand and then compare what the fake world
// recorded: list contents, printed pages and traces. Real files are written only by IF, below the
// fixture's root directory.
class LogCommandsTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    world().panelCreationSucceeds = true;
    tolm.install();
    runWithTail("7");
    // Cleared last, after the driver has started, because the tests compare the traces as exact
    // lists and start-up output would break them.
    world().debugLines.clear();
  }
  std::string logPath(const char* name) { return (root / name).string(); }
  std::string contents(const std::string& path) {
    // Binary mode keeps line ends as written, so the comparisons are byte for byte. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The arguments go out in another order than they come in: fileLog(0, "a.log", "x") sends IF 7 0
  // 'a.log' 'x'. Path and line are quoted without escaping, so avoid apostrophes in them.
  void fileLog(int fresh, const std::string& path, const std::string& line, int unused = 7) {
    receiveCommand(("IF " + std::to_string(unused) + " " + std::to_string(fresh) + " '" + path +
                    "' '" + line + "'")
                       .c_str());
  }
  // A print value of 1 ends the page with this line; with 0 the line is held until the page is
  // full.
  void printerLine(int print, const std::string& line) {
    receiveCommand(("IH " + std::to_string(print) + " '" + line + "' 0").c_str());
  }
};

TEST_F(LogCommandsTest, FileLogAppendsOrStartsAfreshAndShowsTheLine) {
  const std::string path = logPath("studio.log");
  fileLog(0, path, "first");
  fileLog(0, path, "", 99);  // another device number and an empty line: carried out
  EXPECT_EQ(contents(path), "first\n\n");
  fileLog(1, path, "fresh");
  EXPECT_EQ(contents(path), "fresh\n");
  // Starting afresh empties the file but not the list, which still shows all three lines. The
  // selection, index 2, is the newest line.
  EXPECT_EQ(world().lists[kFileList], (std::vector<std::string>{"", "first", "fresh"}));
  EXPECT_EQ(world().listSelections[kFileList], 2);
}

TEST_F(LogCommandsTest, FileListKeepsTheLast32Lines) {
  const std::string path = logPath("many.log");
  // Sends 33 lines, 10 to 42, one more than the list keeps. The numbers all have two digits, so
  // sorted order and arrival order agree.
  for (int i = 10; i < 43; ++i) fileLog(0, path, "line " + std::to_string(i));
  const auto& lines = world().lists[kFileList];
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines.front(), "line 11") << "the first (sorted) line went before the 33rd came";
  EXPECT_EQ(lines.back(), "line 42");
}

TEST_F(LogCommandsTest, FileThatCannotBeOpenedIsDroppedAndTraced) {
  fileLog(0, logPath("missing/dir/x.log"), "lost");
  fileLog(0, "", "lost");
  // A line that could not be written is not shown either, yet both commands still count in
  // rxCount.
  EXPECT_TRUE(world().lists[kFileList].empty());
  EXPECT_EQ(traceTexts(), (std::vector<std::string>{
                              "Couldn't open log file '" + logPath("missing/dir/x.log") + "'",
                              "Couldn't open log file ''"}));
  EXPECT_EQ(state().rxCount, 2);
}

TEST_F(LogCommandsTest, PrinterPageIsPrintedAtThe67thLine) {
  world().printerHandle = 0x77;
  world().printerLineHeight = 40;
  for (int i = 0; i < 66; ++i) printerLine(0, "line " + std::to_string(i));
  EXPECT_TRUE(world().printedPages.empty());
  EXPECT_EQ(world().lists[kPrinterList].size(), 66u);
  printerLine(0, "line 66");
  ASSERT_EQ(world().printedPages.size(), 1u);
  const auto& page = world().printedPages[0];
  ASSERT_EQ(page.size(), 67u);
  for (int i = 0; i < 67; ++i) {
    EXPECT_EQ(page[i].x, 30);
    // The first line is at 0 and each further one a line height lower, so the 67th is at 66 * 40 =
    // 2640.
    EXPECT_EQ(page[i].y, i * 40);
    EXPECT_EQ(page[i].text, "line " + std::to_string(i)) << "arrival order, not sorted";
  }
  EXPECT_EQ(world().printDocumentsOpen, 0);
  EXPECT_TRUE(world().lists[kPrinterList].empty());
  EXPECT_EQ(traceTexts(), std::vector<std::string>{"Printing 67 lines"});
  EXPECT_EQ(state().printLineCount, 0);
}

TEST_F(LogCommandsTest, PrintFlagEndsAShortPageAndLongLinesAreCutOnPaperOnly) {
  world().printerHandle = 0x77;
  const std::string longLine(100, 'w');
  printerLine(0, longLine);
  EXPECT_EQ(world().lists[kPrinterList], std::vector<std::string>{longLine}) << "shown whole";
  printerLine(1, "last");
  ASSERT_EQ(world().printedPages.size(), 1u);
  ASSERT_EQ(world().printedPages[0].size(), 2u);
  EXPECT_EQ(world().printedPages[0][0].text, std::string(66, 'w'));
  EXPECT_EQ(world().printedPages[0][1].text, "last");
  // A page holding only its own printing line starts again at y 0, which shows that nothing was
  // left over from the page before.
  printerLine(1, "alone");
  ASSERT_EQ(world().printedPages.size(), 2u);
  EXPECT_EQ(world().printedPages[1].size(), 1u);
  EXPECT_EQ(world().printedPages[1][0].y, 0);
}

// The printing calls can dispatch messages sent to the driver (StartDocA waits on the spooler),
// so a printer line from Tolm can arrive while a page prints: with the page full it once went
// past the buffer over the fields after it. The page in print is not changed; the line is held
// for the next page, which, when the line asks for it, is printed after this one, never inside it.
TEST_F(LogCommandsTest, ALineThatArrivesWhilePrintingIsKeptForTheNextPage) {
  world().printerHandle = 0x77;
  FakePeer sender;
  // The nested line comes in as a window message from a peer, not through receiveCommand, because
  // that is the route by which a line arrives during a printing call.
  sender.install();
  const struct {
    const char* name;
    Dispatching during;
    int held;   // lines held before the line that prints the page
    int print;  // the arriving line's print field
  } cases[] = {{"full page, at StartDoc", Dispatching::PrintStart, 66, 0},
               {"full page, at a TextOut", Dispatching::PrintText, 66, 0},
               {"full page, at EndDoc", Dispatching::PrintEnd, 66, 0},
               {"short page, at StartDoc", Dispatching::PrintStart, 2, 0},
               {"full page, printing line at StartDoc", Dispatching::PrintStart, 66, 1},
               {"short page, printing line at a TextOut", Dispatching::PrintText, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world().printedPages.clear();
    std::vector<std::string> page;
    for (int i = 0; i < c.held; ++i) {
      page.push_back("line " + std::to_string(i));
      printerLine(0, page.back());
    }
    bool arrived = false;
    int mostDocumentsOpen = 0;
    world().onDispatch = [&](Dispatching call) {
      mostDocumentsOpen = std::max(mostDocumentsOpen, world().printDocumentsOpen);
      // The line is sent once only. TextOut dispatches for every printed line and a following page
      // dispatches again; the flag is set before sending because the send can lead back into this
      // callback.
      if (call != c.during || arrived) return;
      arrived = true;
      EXPECT_EQ(sender.sendText(state().mainWindow, MSG_COMMAND_TEXT, 0,
                                "IH " + std::to_string(c.print) + " 'during' 0"),
                1);
    };
    page.push_back("last");
    // With 66 lines held, this one is the 67th and fills the page by itself; a shorter page needs
    // the print flag.
    printerLine(c.held == 66 ? 0 : 1, "last");
    // The callback refers to locals of this loop pass, so it is removed before they go out of
    // scope.
    world().onDispatch = nullptr;
    // Without this check a case whose printing call never dispatched would pass without testing
    // anything.
    ASSERT_TRUE(arrived);

    ASSERT_GE(world().printedPages.size(), 1u);
    std::vector<std::string> printed;
    for (const auto& line : world().printedPages[0]) printed.push_back(line.text);
    EXPECT_EQ(printed, page) << "the page in print is the one that was held";
    EXPECT_EQ(mostDocumentsOpen, 1) << "no page is started inside another";
    if (c.print) {
      ASSERT_EQ(world().printedPages.size(), 2u);
      ASSERT_EQ(world().printedPages[1].size(), 1u);
      EXPECT_EQ(world().printedPages[1][0].text, "during");
      EXPECT_EQ(world().printedPages[1][0].y, 0);
      EXPECT_EQ(state().printLineCount, 0);
      EXPECT_TRUE(world().lists[kPrinterList].empty());
    } else {
      EXPECT_EQ(world().printedPages.size(), 1u);
      EXPECT_EQ(state().printLineCount, 1);
      EXPECT_EQ(world().lists[kPrinterList], std::vector<std::string>{"during"});
      // Prints the held line together with a new one, proving it was kept, and leaves the page
      // empty for the next case.
      printerLine(1, "next");
      ASSERT_EQ(world().printedPages.size(), 2u);
      ASSERT_EQ(world().printedPages[1].size(), 2u);
      EXPECT_EQ(world().printedPages[1][0].text, "during");
      EXPECT_EQ(world().printedPages[1][1].text, "next");
    }
    EXPECT_EQ(state().printLineCount, 0);
    EXPECT_EQ(world().printDocumentsOpen, 0);
  }
}

// While a page prints, the next page fills up at most: the 67th line that arrives makes it due
// (printed after the page in print), and a line beyond it is dropped, not written past it.
TEST_F(LogCommandsTest, LinesBeyondAFullNextPageAreDroppedWhilePrinting) {
  world().printerHandle = 0x77;
  world().onDispatch = [](Dispatching call) {
    // One recorded page means the first page is starting. When the second starts there are two, so
    // the burst is not sent again.
    if (call != Dispatching::PrintStart || world().printedPages.size() != 1) return;
    for (int i = 0; i < 68; ++i)
      receiveCommand(("IH 0 'during " + std::to_string(i) + "' 0").c_str());
    // The count already belongs to the next page: of the 68 lines, "during 0" to "during 66" are
    // held and "during 67" is dropped, which gives the single trace checked below.
    EXPECT_EQ(state().printLineCount, 67);
  };
  printerLine(1, "first");
  world().onDispatch = nullptr;
  ASSERT_EQ(world().printedPages.size(), 2u);
  EXPECT_EQ(world().printedPages[0].size(), 1u);
  ASSERT_EQ(world().printedPages[1].size(), 67u);
  EXPECT_EQ(world().printedPages[1].back().text, "during 66");
  EXPECT_EQ(state().printLineCount, 0);
  EXPECT_TRUE(world().lists[kPrinterList].empty());
  const auto traces = traceTexts();
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "Printer line dropped: the next page is full"),
            1);
}

// No printerHandle is set here. The page is still traced and emptied, so lines do not pile up
// without a printer; the two lines traced include the one that asked for printing.
TEST_F(LogCommandsTest, WithoutAPrinterThePageCountsAsPrinted) {
  printerLine(0, "held");
  printerLine(1, "print");
  EXPECT_TRUE(world().printedPages.empty());
  EXPECT_TRUE(world().lists[kPrinterList].empty());
  EXPECT_EQ(state().printLineCount, 0);
  EXPECT_EQ(traceTexts(), std::vector<std::string>{"Printing 2 lines"});
}

}  // namespace
}  // namespace pellix::testing
