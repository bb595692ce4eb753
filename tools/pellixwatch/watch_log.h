// pellixwatch.log: every driver's debugger output and the watch's own events, one line each
//   2026-12-17 16:40:03.118 dev=005 pid=288 <ID>-Trying to attach to Tolm
//   2026-12-17 16:40:09.502 dev=005 pid=288 watch: exit code=3 (registration refused)
//   2026-12-17 16:40:09.502 dev=--- pid=412 watch: Tolm gone
//   2026-12-17 16:40:09.611 dev=--- pid=977 [foreign] <ID>-a line of another program
// with control characters and backslashes escaped (\n, \r, \t, \\, \xNN), so that a line is
// always one line, and "[foreign]" before the text of a process that is not one of the
// watch's drivers, so that no other program can pass a line off as a driver's or the watch's.
//
// No line is lost silently. Every write is checked, and a line goes into the file whole or
// not at all (a short write is taken back). A line that cannot be written (the volume is
// full) waits in memory, behind any that wait already, up to QUEUE_BYTES; the lines wait in
// order and are written when space returns, at the next line or the next retry() (each tick).
// A line that finds the queue full is counted, and the count is written in its place:
// "watch: 12 lines lost while LogFolder was full"; the event log is told once when lines
// begin to be lost.
//
// At its size the file is moved to pellixwatch.log.1 (replacing the older one) and started
// afresh. It is not moved while another program holds it open (a viewer) or holds
// pellixwatch.log.1 open (`pellixctl trace` still reading it): the file grows on meanwhile,
// and the move is tried again at each line, so that a reader that follows the log across
// any number of roll-overs misses none of its lines. Lines come from two threads.
#pragma once

#include <windows.h>

#include <deque>
#include <mutex>
#include <string>

namespace pellix::tools {

// The text with control characters and backslashes escaped, trailing line ends cut.
std::string escapeLogText(const std::string& text);

class WatchLog {
 public:
  // The memory that lines wait in while the log cannot be written.
  static constexpr size_t QUEUE_BYTES = 1 << 20;

  WatchLog(std::string path, unsigned long long maxBytes);
  ~WatchLog();
  WatchLog(const WatchLog&) = delete;
  WatchLog& operator=(const WatchLog&) = delete;

  // False with `error` set when the file cannot be opened.
  bool open(std::string& error);
  const std::string& path() const { return path_; }
  // A line at `time`: dev is the device (0: "---"), text is escaped here; `foreign` marks a
  // line of a process that is not one of the watch's drivers.
  void write(const SYSTEMTIME& time, int device, DWORD processId, const std::string& text,
             bool foreign = false);
  // The same at the present time.
  void event(int device, DWORD processId, const std::string& text);
  // Writes the lines that wait for space, if there are any.
  void retry();

 private:
  // A line that waits, or (lost > 0) the place of lines that could not be kept.
  struct Waiting {
    std::string line;
    unsigned long long lost = 0;
  };

  void add(const std::string& line);
  bool drain();
  bool writeWhole(const std::string& line);
  void keep(const std::string& line);
  void push(std::string line, unsigned long long lost);
  bool reopen(DWORD disposition);
  void rollOver();
  bool rolledFileHeld() const;

  std::mutex mutex_;
  std::string path_;
  unsigned long long maxBytes_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  unsigned long long size_ = 0;
  DWORD lastError_ = 0;
  bool rollFailing_ = false;  // the last move aside failed: said once until one succeeds
  std::deque<Waiting> waiting_;
  size_t waitingBytes_ = 0;
  bool toldEventLog_ = false;  // lines are lost: the event log was told, until the queue empties
};

}  // namespace pellix::tools
