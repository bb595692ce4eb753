// File-log and printer-line commands: accepted; their files, panel lists and printing
// come with the operator interface.
#include "commands/log_commands.h"

namespace pellix {

int fileLogCommand(const char*) { return 1; }
int printerLineCommand(const char*) { return 1; }

}  // namespace pellix
