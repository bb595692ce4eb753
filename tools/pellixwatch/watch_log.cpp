// The watch's rolling log (see watch_log.h).
#include "watch_log.h"

#include "debug_listener.h"

namespace pellix::tools {
namespace {

std::string formatLine(const SYSTEMTIME& time, int device, DWORD processId,
                       const std::string& text) {
  char head[80];
  char dev[8] = "---";
  if (device > 0) std::snprintf(dev, sizeof dev, "%03d", device);
  std::snprintf(head, sizeof head, "%s dev=%s pid=%lu ", formatLocalTime(time).c_str(), dev,
                static_cast<unsigned long>(processId));
  return head + escapeLogText(text) + "\n";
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

WatchLog::~WatchLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WatchLog::open(std::string& error) {
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) {
    error = "cannot write the log file '" + path_ + "'";
    return false;
  }
  std::fseek(file_, 0, SEEK_END);
  size_ = static_cast<unsigned long long>(std::ftell(file_));
  return true;
}

void WatchLog::rollOver() {
  std::fclose(file_);  // closed before the move, which an open file would stop
  const std::string older = path_ + ".1";
  const bool moved = MoveFileExA(path_.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  const DWORD error = moved ? 0 : GetLastError();
  // When the file could not be moved aside it is opened again for appending: emptying it would
  // lose its lines.
  file_ = std::fopen(path_.c_str(), moved ? "wb" : "ab");
  if (file_ == nullptr) file_ = std::fopen(path_.c_str(), "ab");
  if (file_ != nullptr) {
    std::fseek(file_, 0, SEEK_END);
    size_ = static_cast<unsigned long long>(std::ftell(file_));
  }
  if (moved) {
    rollFailing_ = false;
  } else if (!rollFailing_ && file_ != nullptr) {
    rollFailing_ = true;
    SYSTEMTIME now;
    GetLocalTime(&now);
    append(formatLine(now, 0, GetCurrentProcessId(),
                      "watch: log not rolled over: it cannot be moved to " + older + " (error " +
                          std::to_string(error) +
                          ", another program may hold it open); it grows on, and the move is "
                          "tried again at each line"));
  }
}

void WatchLog::append(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

void WatchLog::write(const SYSTEMTIME& time, int device, DWORD processId, const std::string& text) {
  const std::string line = formatLine(time, device, processId, text);
  std::lock_guard<std::mutex> hold(mutex_);
  if (file_ != nullptr && size_ > 0 && size_ + line.size() > maxBytes_) rollOver();
  if (file_ == nullptr && !std::string(path_).empty()) file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) return;
  append(line);
}

void WatchLog::event(int device, DWORD processId, const std::string& text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  write(now, device, processId, "watch: " + text);
}

}  // namespace pellix::tools
