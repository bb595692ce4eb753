// The debug trace: one line "<ID>-text\n" per event on the debugger output.
#pragma once

#include <string>

namespace pellix {

// Writes "<ID>-" + text + "\n" while traceEnabled is 1, always as one line: the text's
// control characters are written as escapes (\n, \r, \t, \xHH). The line is built in
// 532 bytes, so a text of more than 525 characters (escapes counted) is cut there.
void trace(const std::string& text);

}  // namespace pellix
