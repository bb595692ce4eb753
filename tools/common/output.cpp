// Line output of our tools (see output.h).
#include "output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "driver/hex_digit.h"
#include "record.h"

namespace pellix::tools {
namespace {

// Writes the tools' lines to stdout and keeps one process-wide state of how that went. The state
// starts as Whole and can change once, to Absent or Failed, after which writeOutput refuses
// everything. printLine feeds both stdout and the record file, and finishOutput, called last,
// turns the state into a message on stderr and an exit code. The quoting and formatting helpers at
// the end don't touch that state.
struct Output {
  OutputState state = OutputState::Whole;
  bool probed = false;
  unsigned long long written = 0;  // bytes that went out
  DWORD cause = 0;                 // the failed write's error code
};

Output g_output;

// GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE when the
// call fails.
bool isAbsentHandle(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// The errors that say the handle itself is none: a closed or never-opened one.
bool namesNoHandle(DWORD cause) { return cause == ERROR_INVALID_HANDLE; }

// Looks once whether stdout exists: a handle, and one the system knows.
void probe() {
  if (g_output.probed) return;
  g_output.probed = true;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (isAbsentHandle(out)) {
    g_output.state = OutputState::Absent;
    return;
  }
  // FILE_TYPE_UNKNOWN is returned both for an odd but working handle and for an error. Only the
  // last error tells them apart, so it is cleared first.
  SetLastError(NO_ERROR);
  if (GetFileType(out) == FILE_TYPE_UNKNOWN && namesNoHandle(GetLastError()))
    g_output.state = OutputState::Absent;
}

void report(const char* tool, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", tool, text.c_str());
  std::fflush(stderr);
}

}  // namespace

bool writeOutput(std::string_view bytes) {
  probe();
  if (g_output.state != OutputState::Whole) return false;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    // At most 1 MiB goes out per call, so the size fits a DWORD: 2.5 MiB takes at least three
    // rounds.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD done = 0;
    SetLastError(NO_ERROR);
    const bool ok = WriteFile(out, bytes.data(), chunk, &done, nullptr) != 0;
    const DWORD cause = GetLastError();
    // Counted before the result is checked, so that the byte total in finishOutput's message
    // includes what a failed write still got out.
    g_output.written += done;
    bytes.remove_prefix(done);
    if (ok && done > 0) continue;
    // A write that took nothing without an error is a full disk by another name.
    g_output.cause = ok || cause == NO_ERROR ? ERROR_DISK_FULL : cause;
    // Once bytes have gone out there was an output, so an invalid handle after that counts as
    // Failed, not Absent.
    g_output.state = namesNoHandle(g_output.cause) && g_output.written == 0
                         ? OutputState::Absent
                         : OutputState::Failed;
    return false;
  }
  return true;
}

OutputState outputState() { return g_output.state; }

bool outputAbsent() {
  probe();
  return g_output.state == OutputState::Absent;
}

void printLine(const char* format, ...) {
  // A longer line is cut to 2047 characters, the same for stdout and the record.
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  // The result is ignored on purpose: the record must get the line even when stdout did not.
  writeOutput(std::string(line) + "\n");
  recordLine(line);
}

int finishOutput(const char* tool, int code, OutputRole role) {
  bool failed = false;
  if (g_output.state == OutputState::Failed) {
    failed = true;
    report(tool, "cannot write the output (" + systemReason(g_output.cause) + "): it holds only its first " +
                     std::to_string(g_output.written) + " bytes" +
                     (role == OutputRole::Report && code == 0 ? "; all else was done" : ""));
  } else if (g_output.state == OutputState::Absent && role == OutputRole::Product) {
    failed = true;
    // The cause is set only when a write found the handle invalid; when probe found it, the cause
    // is 0 and no reason is given.
    report(tool, "there is no standard output to write to, so nothing was printed" +
                     std::string(g_output.cause != 0 ? " (" + systemReason(g_output.cause) + ")" : ""));
  }
  // This closes the record, so a line printed after finishOutput is not recorded.
  const std::string record = stopRecord();
  if (!record.empty()) {
    failed = true;
    report(tool, record);
  }
  // A tool's own failure code wins: 3 stays 3, and only 0 becomes 1.
  return failed && code == 0 ? 1 : code;
}

std::string systemReason(unsigned long code) {
  char text[256] = {};
  // No arguments are passed for placeholders such as %1 in system texts, so they must be left
  // unexpanded.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
    --length;
  const std::string number = "error " + std::to_string(code);
  return length == 0 ? number : std::string(text, length) + " (" + number + ")";
}

std::string quoted(std::string_view text) { return quotedWith(text, "\\x%02x"); }

std::string quotedWith(std::string_view text, const char* byteEscape) {
  std::string out = "\"";
  // The byte must be unsigned: as a negative char, 0xE9 would be printed as ffffffe9 instead of
  // e9.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, byteEscape, c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// On false, `out` may hold the part that was read before the error.
bool unquote(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() < 2 || text.front() != '"') return false;
  size_t i = 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '"' || text[i] == '\\') {
      out += text[i];
    } else if (text[i] == 'x' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
               hexDigitValue(text[i + 2]) >= 0) {
      // For \x41 this gives 4 * 16 + 1 = 65, the letter A.
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  // The loop stops at the first unescaped quote or at the end. "a"b stops at index 2 of 4
  // characters and fails, as does a text with no closing quote.
  return i + 1 == text.size();  // the closing quote ends the text
}

std::string windowText(HWND window) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  return text;
}

}  // namespace pellix::tools
