// pellixwatch.log: every driver's debugger output and the watch's own events, one line each
//   2026-12-17 16:40:03.118 dev=005 pid=288 <ID>-Trying to attach to Tolm
//   2026-12-17 16:40:09.502 dev=005 pid=288 watch: exit code=3 (registration refused)
//   2026-12-17 16:40:09.502 dev=--- pid=412 watch: Tolm gone
// with control characters and backslashes escaped (\n, \r, \t, \\, \xNN), so that a line is
// always one line. At its size the file is moved to pellixwatch.log.1 (replacing the older
// one) and started afresh; a line that does not fit is never dropped: when the move fails (a
// viewer holds the file) the file grows on, the log says so once, and the move is tried again
// at the next line. Lines come from two threads.
#pragma once

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace pellix::tools {

// The text with control characters and backslashes escaped, trailing line ends cut.
std::string escapeLogText(const std::string& text);

class WatchLog {
 public:
  WatchLog(std::string path, unsigned long long maxBytes);
  ~WatchLog();
  WatchLog(const WatchLog&) = delete;
  WatchLog& operator=(const WatchLog&) = delete;

  // False with `error` set when the file cannot be opened.
  bool open(std::string& error);
  const std::string& path() const { return path_; }
  // A line at `time`: dev is the device (0: "---"), text is escaped here.
  void write(const SYSTEMTIME& time, int device, DWORD processId, const std::string& text);
  // The same at the present time.
  void event(int device, DWORD processId, const std::string& text);

 private:
  void rollOver();
  void append(const std::string& line);

  std::mutex mutex_;
  std::string path_;
  unsigned long long maxBytes_;
  std::FILE* file_ = nullptr;
  unsigned long long size_ = 0;
  bool rollFailing_ = false;  // the last move aside failed: said once until one succeeds
};

}  // namespace pellix::tools
