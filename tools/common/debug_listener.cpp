// The DBWIN_BUFFER listener (see debug_listener.h).
#include "debug_listener.h"

#include <cstdio>
#include <cstring>

namespace pellix::tools {

// Receives the text that processes write to the Windows debug output. open() creates the two
// events and the shared buffer, and gives up when one of them exists already. After start() has
// marked the buffer free, next() waits for a text, copies it out and marks the buffer free again.
// open() must have succeeded before the other two are called.
constexpr DWORD BUFFER_BYTES = 4096;

DebugListener::~DebugListener() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  // Also runs after a failed open(), when some members may still be null.
  for (HANDLE handle : {bufferReady_, dataReady_, mapping_})
    if (handle != nullptr) CloseHandle(handle);
}

bool DebugListener::open(std::string& error, bool* taken) {
  // Creating an object that exists succeeds and shows only in the last error, so that is cleared
  // before each call.
  SetLastError(0);
  bufferReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
  bool held = GetLastError() == ERROR_ALREADY_EXISTS;
  SetLastError(0);
  dataReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
  held = held || GetLastError() == ERROR_ALREADY_EXISTS;
  SetLastError(0);
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, BUFFER_BYTES,
                                "DBWIN_BUFFER");
  held = held || GetLastError() == ERROR_ALREADY_EXISTS;
  if (taken != nullptr) *taken = held;
  if (held) {
    error =
        "another program listens to the debug output (DebugView, a trace or pellixwatch); "
        "Windows allows one at a time";
    return false;
  }
  if (bufferReady_ == nullptr || dataReady_ == nullptr || mapping_ == nullptr) {
    error = "cannot set up the debug output listener";
    return false;
  }
  view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, BUFFER_BYTES));
  if (view_ == nullptr) error = "cannot map the debug output buffer";
  return view_ != nullptr;
}

std::optional<CaughtText> DebugListener::next(DWORD waitMs) {
  if (WaitForSingleObject(dataReady_, waitMs) != WAIT_OBJECT_0) return std::nullopt;
  CaughtText caught{GetTickCount64(), {}, 0, {}};
  GetLocalTime(&caught.localTime);
  std::memcpy(&caught.processId, view_, sizeof(DWORD));
  const char* text = view_ + sizeof(DWORD);
  // The process id takes 4 of the 4096 bytes; a text without a terminator ends after the remaining
  // 4092.
  caught.text.assign(text, strnlen(text, BUFFER_BYTES - sizeof(DWORD)));
  SetEvent(bufferReady_);
  return caught;
}

std::string formatLocalTime(const SYSTEMTIME& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

}  // namespace pellix::tools
