// The file-log command IF and the printer-line command IH.
#pragma once

namespace pellix {

int fileLogCommand(const char* text);
int printerLineCommand(const char* text);

}  // namespace pellix
