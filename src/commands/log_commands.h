// The file-log command IF and the printer-line command IH.
//
//   IF <unused> <fresh> <file> <line>   appends <line> to <file> ("a"), or starts the file
//                                        afresh with it when <fresh> is not 0 ("w");
//                                        text mode, so a line end is stored as CR LF.
//                                        Example: IF 5 0 'C:\logs\studio.log' 'Mic 1 live'
//   IH <print> <line> <unused>          holds <line> (cut to 66 characters) for the printer;
//                                        a page is printed at its 67th line, or after this
//                                        line when <print> is not 0. A line that arrives
//                                        while a page prints is held for the next page.
// Neither looks at the device number. IF refuses the driver's own files, every device's
// data, lock and INI files, and any file in the data, config or mirror folder
// (store/own_files.h).
#pragma once

#include <string>

namespace pellix {

int fileLogCommand(const char* text);
// Adds a line to the panel's File list (its last 32 lines): the lines the log command wrote,
// and the driver's own reports about its files.
void showFileStatus(const std::string& line);
int printerLineCommand(const char* text);
void printPage();
void clearPrintBuffer();

}  // namespace pellix
