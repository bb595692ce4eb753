// Record files of our tools: every line a tool prints (see output.h) also goes to a file,
// behind the local time it was printed, and is flushed at once, so that a capture is whole
// up to its last line even when the tool is killed. A record line reads
//   2024-05-06 14:03:27.118 revertive wparam=12 "IR 005 012 'Studio'"
// that is the time stamp "YYYY-MM-DD HH:MM:SS.mmm", one space, and the line exactly as
// printed on stdout. tolm-sim --replay reads such files back (parseTimeStamp).
//
// The record does not depend on stdout: with no standard output, or a failing one, every line
// still goes into the record. A write to the record that fails (a full disk) stops the
// record there, so that it stays a whole beginning of the capture; the tool goes on with its
// work, and stopRecord tells from which line on the record is missing.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pellix::tools {

// Characters in a time stamp: "YYYY-MM-DD HH:MM:SS.mmm".
constexpr size_t TIME_STAMP_LENGTH = 23;

// Opens the process's record file: created, or truncated when it exists. From then on every
// printLine line is also written there. False when the file cannot be opened for writing.
bool startRecord(const std::string& path);
// Closes the record file, when one is open. Returns why the record is incomplete, naming
// the file, its first missing line and the reason; empty when it holds every line.
std::string stopRecord();
// Writes `line` to the record file behind the local time now; nothing when none is open.
void recordLine(std::string_view line);

// `time` as a time stamp.
std::string formatTimeStamp(const SYSTEMTIME& time);
// Reads a whole time stamp (exactly TIME_STAMP_LENGTH characters) into milliseconds on the
// local clock, counted from an arbitrary origin: only differences mean anything. False when
// `text` is not a time stamp of a real date and time.
bool parseTimeStamp(std::string_view text, ULONGLONG& milliseconds);

}  // namespace pellix::tools
