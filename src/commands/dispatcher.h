// The received-command entry and the dispatcher: every command is echoed to an
// attached external driver, then selected by its second character:
//   W write (IW)   P poll (IP)   Q query (IQ)   L lock (IL)   F file log (IF)   H printer (IH)
#pragma once

#include <cstdint>

namespace pellix {

// Cuts the text to 511 characters, dispatches it, counts it in rxCount and shows the count.
void receiveCommand(const char* text);
void dispatchCommand(const char* text);
std::intptr_t echoCommand(const char* text);

}  // namespace pellix
