// The capture thread: every driver's debugger output into the watch's log, with the device
// learnt from the fleet's processes (a driver the watch started is known from its first line,
// and one that ended is known for the lines it wrote before). A line of any other process is
// logged only when it looks like a trace line ("<ID>-..."), and then marked "[foreign]" with
// no device: a program that poses as a driver, with a driver's window and title, cannot pass
// its lines off as the driver's or the watch's own.
#pragma once

#include <atomic>
#include <thread>

#include "fleet.h"
#include "watch_log.h"

namespace pellix::tools {

class Capture {
 public:
  Capture(const Fleet& fleet, WatchLog& log) : fleet_(fleet), log_(log) {}
  ~Capture();
  // Starts the thread; false (and a log line saying why) when another program holds the
  // debugger output.
  bool start();

 private:
  const Fleet& fleet_;
  WatchLog& log_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pellix::tools
