// File-log and printer-line commands.
#include "commands/log_commands.h"

#include <cstring>
#include <string>

#include "commands/tokenizer.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "store/own_files.h"
#include "ui/trace.h"

namespace pellix {

namespace {
constexpr int kFileListLines = 32;
constexpr int kPrintLeft = 30;
}  // namespace

namespace {
// The line with the system's text-file line ends, its own line feeds included.
std::string logLine(const char* line) {
  std::string text;
  for (const char* c = line; *c; ++c) {
    if (*c == '\n')
      text += platform::textLineEnd();
    else
      text += *c;
  }
  return text + platform::textLineEnd();
}

// Refuses the file open at `file`: a file the command made is removed again, by its handle.
int refuseOpenFile(FileHandle file, bool created, const char* path) {
  if (created) platform::deleteOpenFile(file);
  platform::closeFile(file);
  trace(formatText("Refused to log to the driver's own file - '%s'", path));
  return 0;
}
}  // namespace

// The path is checked by name first, so that nothing is made in a guarded place; then the file
// is opened, never truncated by the opening, and checked again on its handle: the file that
// will be written is the one checked, whatever another program does to the name meanwhile.
// Only then is it started afresh or appended to. The line is written and closed before it is
// shown; a line the file did not take whole is traced, and the command answers 0.
int fileLogCommand(const char* text) {
  parseCommandFields(text, 4);
  const bool fresh = commandField(2).value != 0;
  const char* path = commandField(3).text.data();
  if (isProtectedFile(path)) {
    trace(formatText("Refused to log to the driver's own file - '%s'", path));
    return 0;
  }
  bool created = false;
  const FileHandle file = platform::openFileForWriting(path, created);
  if (file == FILE_ERROR) {
    trace(formatText("Couldn't open log file '%s'", path));
    return 0;
  }
  platform::OpenFileFacts facts;
  if (!platform::openFileFacts(file, facts)) {
    if (created) platform::deleteOpenFile(file);
    platform::closeFile(file);
    trace(formatText("Couldn't open log file '%s'", path));
    return 0;
  }
  if (isProtectedOpenFile(facts)) return refuseOpenFile(file, created, path);
  const char* line = commandField(4).text.data();
  const std::string bytes = logLine(line);
  const int count = static_cast<int>(bytes.size());
  bool written = fresh ? platform::truncateFile(file) : platform::seekFileEnd(file);
  written = written && platform::writeFile(file, bytes.data(), count) == count;
  if (!platform::closeFile(file) || !written) {
    trace(formatText("Couldn't write log file '%s'", path));
    return 0;
  }
  showFileStatus(line);
  return 1;
}

void showFileStatus(const std::string& line) {
  const WindowHandle panel = state().panelWindow;
  if (platform::listCount(panel, IDC_FILE_LIST) >= kFileListLines)
    platform::listDelete(panel, IDC_FILE_LIST, 0);
  platform::listAdd(panel, IDC_FILE_LIST, line);
  platform::listSelect(panel, IDC_FILE_LIST, platform::listCount(panel, IDC_FILE_LIST) - 1);
}

int printerLineCommand(const char* text) {
  parseCommandFields(text, 3);
  DriverState& s = state();
  const bool printNow = commandField(1).value != 0;
  const char* line = commandField(2).text.data();
  // The buffer is full only while its page waits behind the page in print.
  if (s.printLineCount >= PRINT_LINES) {
    trace("Printer line dropped: the next page is full");
    return 1;
  }
  copyBounded(s.printBuffer[static_cast<std::size_t>(s.printLineCount)], line,
              PRINT_LINE_BYTES - 1);
  ++s.printLineCount;
  platform::listAdd(s.panelWindow, IDC_PRINTER_LIST, line);
  if (s.printLineCount >= PRINT_LINES || printNow) s.pageDue = true;
  // A line that arrives while a page prints is held for the next page, which the page in
  // print sends when it is done.
  if (s.printing) return 1;
  while (s.pageDue) {
    s.pageDue = false;
    printPage();
  }
  return 1;
}

// The page goes to the default printer, whose device context is made at the first page
// and kept. Without a printer the page counts as printed all the same. The printing calls
// can run other messages before they return, a printer line among them: the held lines are
// taken aside and the buffer, its count and the panel list emptied before the first of them.
void printPage() {
  DriverState& s = state();
  const int lines = s.printLineCount;
  const auto page = s.printBuffer;
  clearPrintBuffer();
  s.printLineCount = 0;
  platform::listReset(s.panelWindow, IDC_PRINTER_LIST);
  trace(formatText("Printing %d lines", lines));
  if (!s.printerDevice) s.printerDevice = platform::openDefaultPrinter(s.printLineHeight);
  const std::uintptr_t printer = s.printerDevice;
  const std::int32_t lineHeight = s.printLineHeight;
  if (!printer) return;
  s.printing = true;
  platform::printStartDocument(printer, "Pellix");
  for (int i = 0; i < lines; ++i) {
    const char* line = page[static_cast<std::size_t>(i)].data();
    platform::printText(printer, kPrintLeft, i * lineHeight, line,
                        static_cast<int>(std::strlen(line)));
  }
  platform::printEndDocument(printer);
  s.printing = false;
}

void clearPrintBuffer() {
  for (auto& line : state().printBuffer) line.fill('\0');
}

}  // namespace pellix
