// Listening to the debugger output of every process, as DebugView does: the DBWIN_BUFFER
// shared memory with its two events. A writer waits for DBWIN_BUFFER_READY, writes its
// process id and text into the buffer, and sets DBWIN_DATA_READY. Only one listener can hold
// the three objects at a time. Writers wait for the listener, so each text is copied out and
// the buffer given back at once. Shared by pellixctl trace and pellixwatch.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace pellix::tools {

struct CaughtText {
  ULONGLONG at;  // GetTickCount64
  SYSTEMTIME localTime;
  DWORD processId;
  std::string text;
};

class DebugListener {
 public:
  DebugListener() = default;
  ~DebugListener();
  DebugListener(const DebugListener&) = delete;
  DebugListener& operator=(const DebugListener&) = delete;

  // False with `error` set when another listener holds the debug output (`taken` then true)
  // or it cannot be set up.
  bool open(std::string& error, bool* taken = nullptr);
  // Lets writers write: called once, when the listener is ready to read.
  void start() { SetEvent(bufferReady_); }
  // The next text, when one came within `waitMs`.
  std::optional<CaughtText> next(DWORD waitMs);

 private:
  HANDLE bufferReady_ = nullptr;
  HANDLE dataReady_ = nullptr;
  HANDLE mapping_ = nullptr;
  const char* view_ = nullptr;
};

// "2024-05-06 14:03:27.118": a caught line's local time, as the trace and the watch's log
// write it.
std::string formatLocalTime(const SYSTEMTIME& time);

}  // namespace pellix::tools
