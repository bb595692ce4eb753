// File-log and printer-line commands.
#include "commands/log_commands.h"

#include <cstdio>
#include <cstring>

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

int fileLogCommand(const char* text) {
  parseCommandFields(text, 4);
  const bool fresh = commandField(2).value != 0;
  const char* path = commandField(3).text.data();
  if (isOwnFile(path)) {
    trace(formatText("Refused to log to the driver's own file - '%s'", path));
    return 0;
  }
  std::FILE* file = platform::openStream(path, fresh ? "w" : "a");
  if (!file) return 0;
  const char* line = commandField(4).text.data();
  std::fprintf(file, "%s\n", line);
  std::fclose(file);

  const WindowHandle panel = state().panelWindow;
  if (platform::listCount(panel, IDC_FILE_LIST) >= kFileListLines)
    platform::listDelete(panel, IDC_FILE_LIST, 0);
  platform::listAdd(panel, IDC_FILE_LIST, line);
  platform::listSelect(panel, IDC_FILE_LIST, platform::listCount(panel, IDC_FILE_LIST) - 1);
  return 1;
}

int printerLineCommand(const char* text) {
  parseCommandFields(text, 3);
  DriverState& s = state();
  const char* line = commandField(2).text.data();
  copyBounded(s.printBuffer[static_cast<std::size_t>(s.printLineCount)], line, PRINT_LINE_BYTES - 1);
  ++s.printLineCount;
  platform::listAdd(s.panelWindow, IDC_PRINTER_LIST, line);
  if (s.printLineCount >= PRINT_LINES || commandField(1).value != 0) {
    printPage();
    clearPrintBuffer();
    s.printLineCount = 0;
  }
  return 1;
}

// The page goes to the default printer, whose device context is made at the first page
// and kept. Without a printer the page counts as printed all the same.
void printPage() {
  DriverState& s = state();
  trace(formatText("Printing %d lines", s.printLineCount));
  if (!s.printerDevice) s.printerDevice = platform::openDefaultPrinter(s.printLineHeight);
  if (s.printerDevice) {
    platform::printStartDocument(s.printerDevice, "Pellix");
    for (int i = 0; i < s.printLineCount; ++i) {
      const char* line = s.printBuffer[static_cast<std::size_t>(i)].data();
      platform::printText(s.printerDevice, kPrintLeft, i * s.printLineHeight, line,
                          static_cast<int>(std::strlen(line)));
    }
    platform::printEndDocument(s.printerDevice);
  }
  platform::listReset(s.panelWindow, IDC_PRINTER_LIST);
}

void clearPrintBuffer() {
  for (auto& line : state().printBuffer) line.fill('\0');
}

}  // namespace pellix
