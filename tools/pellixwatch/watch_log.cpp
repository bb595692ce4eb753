// The watch's rolling log (see watch_log.h).
#include "watch_log.h"

#include "debug_listener.h"
#include "event_log.h"

namespace pellix::tools {
namespace {

std::string formatLine(const SYSTEMTIME& time, int device, DWORD processId, const std::string& text,
                       bool foreign) {
  char head[80];
  char dev[8] = "---";
  if (device > 0) std::snprintf(dev, sizeof dev, "%03d", device);
  std::snprintf(head, sizeof head, "%s dev=%s pid=%lu %s", formatLocalTime(time).c_str(), dev,
                static_cast<unsigned long>(processId), foreign ? "[foreign] " : "");
  return head + escapeLogText(text) + "\n";
}

std::string watchLine(const std::string& text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return formatLine(now, 0, GetCurrentProcessId(), "watch: " + text, false);
}

}  // namespace

std::string escapeLogText(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  std::string escaped;
  escaped.reserve(end);
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          escaped += hex;
        } else {
          escaped += static_cast<char>(c);
        }
    }
  }
  return escaped;
}

WatchLog::WatchLog(std::string path, unsigned long long maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

// Lines that still wait when the watch ends are lost: the event log is told how many.
WatchLog::~WatchLog() {
  std::lock_guard<std::mutex> hold(mutex_);
  drain();
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  unsigned long long left = 0;
  for (const Waiting& waiting : waiting_) left += waiting.lost > 0 ? waiting.lost : 1;
  DWORD error = 0;
  if (left > 0)
    reportEvent(0,
                std::to_string(left) + " lines of " + path_ +
                    " lost: the watch ended while LogFolder was full",
                error);
}

bool WatchLog::open(std::string& error) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (reopen(OPEN_ALWAYS)) return true;
  error = "cannot write the log file '" + path_ + "'";
  return false;
}

// Shared for reading and writing (viewers, `pellixctl trace`), not for deleting: a log that
// another program deleted under the watch would swallow its lines.
bool WatchLog::reopen(DWORD disposition) {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size{};
  if (file_ != INVALID_HANDLE_VALUE && !GetFileSizeEx(file_, &size)) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  size_ = static_cast<unsigned long long>(size.QuadPart);
  return file_ != INVALID_HANDLE_VALUE;
}

// Whole or not at all: the line is written at the end the log knows, and what a short write
// put in is cut off again, so that the next line starts on a line of its own.
bool WatchLog::writeWhole(const std::string& line) {
  if (file_ == INVALID_HANDLE_VALUE && !reopen(OPEN_ALWAYS)) {
    lastError_ = GetLastError();
    return false;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(size_);
  at.OffsetHigh = static_cast<DWORD>(size_ >> 32);
  DWORD written = 0;
  const BOOL done = WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, &at);
  if (done && written == line.size()) {
    size_ += line.size();
    return true;
  }
  lastError_ = done ? ERROR_DISK_FULL : GetLastError();
  if (written > 0) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size_);
    if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_)) {
      // The head could not be taken back: it ends here as a line of its own, and the whole
      // line is written again after it.
      size_ += written;
      if (writeWhole("\n")) return false;
      size_ -= written;
    }
  }
  return false;
}

void WatchLog::push(std::string line, unsigned long long lost) {
  waitingBytes_ += line.size();
  waiting_.push_back({std::move(line), lost});
}

// The line waits behind the others; when the queue is full it is counted instead, in the
// place it would have had, and the event log is told once (a note of that waits too).
void WatchLog::keep(const std::string& line) {
  if (waitingBytes_ + line.size() <= QUEUE_BYTES) {
    push(line, 0);
    return;
  }
  if (!toldEventLog_) {
    toldEventLog_ = true;
    DWORD error = 0;
    const std::string text = "log lines are being lost: " + path_ +
                             " cannot be written (LogFolder full?) and " +
                             std::to_string(QUEUE_BYTES) + " bytes of lines wait already";
    const bool reported = reportEvent(0, text, error);
    push(watchLine(reported ? "event log: reported \"" + text + "\""
                            : "event log: could not report \"" + text + "\" (error " +
                                  std::to_string(error) + ")"),
         0);
  }
  if (waiting_.back().lost == 0) push("", 0);
  ++waiting_.back().lost;
}

// The waiting lines in order, as far as they go; true when none waits any more.
bool WatchLog::drain() {
  while (!waiting_.empty()) {
    Waiting& front = waiting_.front();
    if (front.lost > 0) {
      if (!writeWhole(
              watchLine(std::to_string(front.lost) + " lines lost while LogFolder was full")))
        return false;
    } else {
      if (size_ > 0 && size_ + front.line.size() > maxBytes_) rollOver();
      if (!writeWhole(front.line)) return false;
      waitingBytes_ -= front.line.size();
    }
    waiting_.pop_front();
  }
  toldEventLog_ = false;
  return true;
}

void WatchLog::add(const std::string& line) {
  if (!drain()) {
    keep(line);
    return;
  }
  if (size_ > 0 && size_ + line.size() > maxBytes_) rollOver();
  if (writeWhole(line)) return;
  // The first line that could not be written: a note of why, then the line, wait.
  keep(watchLine("the log cannot be written (error " + std::to_string(lastError_) +
                 "; LogFolder full?): lines wait in memory, in order, until it can"));
  keep(line);
}

void WatchLog::write(const SYSTEMTIME& time, int device, DWORD processId, const std::string& text,
                     bool foreign) {
  const std::string line = formatLine(time, device, processId, text, foreign);
  std::lock_guard<std::mutex> hold(mutex_);
  add(line);
}

void WatchLog::event(int device, DWORD processId, const std::string& text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  write(now, device, processId, "watch: " + text);
}

void WatchLog::retry() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!waiting_.empty()) drain();
}

// pellixwatch.log.1 is open in another program: a reader that has not finished it yet.
// Replacing it now could take the next file away before that reader got to it.
bool WatchLog::rolledFileHeld() const {
  const std::string older = path_ + ".1";
  HANDLE probe = CreateFileA(older.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

void WatchLog::rollOver() {
  const std::string older = path_ + ".1";
  std::string why;
  DWORD error = 0;
  if (rolledFileHeld()) {
    // Said only when the file has grown well past its size: a trace that reads the older
    // file holds the roll-over back for a moment at a time.
    if (size_ < 2 * maxBytes_) return;
    why = older + " is held open by another program (a trace still reading it?)";
  } else {
    // Closed before the move, which an open file would stop.
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    const bool moved = MoveFileExA(path_.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    error = moved ? 0 : GetLastError();
    // When the file could not be moved aside it is opened again for appending: emptying it
    // would lose its lines.
    if (!reopen(moved ? CREATE_ALWAYS : OPEN_ALWAYS) && moved) reopen(OPEN_ALWAYS);
    if (moved) {
      rollFailing_ = false;
      return;
    }
    why = "it cannot be moved to " + older + " (error " + std::to_string(error) +
          ", another program may hold it open)";
  }
  if (rollFailing_ || file_ == INVALID_HANDLE_VALUE) return;
  rollFailing_ = true;
  const std::string note = watchLine("log not rolled over: " + why +
                                     "; it grows on, and the move is tried again at each line");
  if (!writeWhole(note)) keep(note);
}

}  // namespace pellix::tools
