// Line output of our tools: one line per event on stdout, flushed at once, so that a log
// read while the tool runs (a test, a demo) is always complete up to its last line. When a
// record file is open (record.h), each line also goes there behind a time stamp.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pellix::tools {

// A failed write of a line (a full disk, a closed pipe), here or to the record file, ends the
// tool at once with exit 1 and the reason on stderr: a log that is not whole must not look
// done.
[[noreturn]] void outputFailed(const char* what, int cause);
// The last flush and the close of stdout, checked; `code` when both held.
int finishOutput(int code);
// printf-style; the newline is added. Both the line and the flush happen at once; the line
// is then written to the record file, when one is open.
void printLine(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
// A text in double quotes: \" and \\ escaped, other bytes outside 0x20-0x7E as \xNN.
std::string quoted(std::string_view text);
// The same quoting with another form for the other bytes: `byteEscape` is a printf format
// of one unsigned byte ("\\u%04x" for JSON, which reads the byte as Latin-1).
std::string quotedWith(std::string_view text, const char* byteEscape);
// The reverse of quoted(): `text` must be one whole quoted text, with no other escapes than
// \", \\ and \xNN; false when it is not.
bool unquote(std::string_view text, std::string& out);
// A window handle as "0x" and lowercase hex digits.
std::string windowText(HWND window);

}  // namespace pellix::tools
