// Line output of our tools: one line per event on stdout, written at once, so that a log
// read while the tool runs (a test, a demo) is always complete up to its last line. When a
// record file is open (record.h), each line also goes there behind a time stamp.
//
// Standard output is written through its handle (WriteFile), so that a failure carries the
// system's own reason ("There is not enough space on the disk."), not a C library's guess.
// A tool's work never waits on its output:
// - with no standard output at all (no handle, or a closed one: a scheduled task, a service,
//   a launcher without a console), its lines are dropped;
// - when a write fails (a full disk, a reader that went away), that line and every later one
//   are dropped, so that what was written stays a whole beginning of the output, with no gap.
// Either way the tool goes on with its work, and says at its end (finishOutput) what became
// of its output and of its record file.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pellix::tools {

enum class OutputState {
  Whole,   // every byte written so far went out (or nothing was written yet)
  Absent,  // there is no standard output to write to
  Failed,  // a write failed; nothing more is written
};

// What the tool's standard output is to its work.
enum class OutputRole {
  Product,  // the output is what was asked for (a dump, a list, a trace, --help)
  Report,   // the output tells of work done elsewhere (a backup's files, a restore's
            // slots, a simulator's answers to the driver)
};

// Writes `bytes` on stdout; false when they did not go out (see OutputState).
bool writeOutput(std::string_view bytes);
OutputState outputState();
// Whether stdout is known to be absent, found out without writing to it.
bool outputAbsent();
// printf-style; the newline is added. The line goes to stdout (writeOutput), then to the
// record file, when one is open.
void printLine(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
// The end of a tool: names on stderr (when there is one) what became of its output and of
// its record file, and returns the exit code: `code`, or 1 in place of 0 when a write of
// the output or of the record file failed, or when the output was the tool's product and
// there was no standard output to take it.
int finishOutput(const char* tool, int code, OutputRole role);
// The system's text for an error code: "There is not enough space on the disk. (error 112)".
std::string systemReason(unsigned long code);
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
