// The capture thread: every driver's debugger output into the watch's log, with the device
// learnt from the fleet's processes (a driver the watch started is known from its first line)
// or, for another driver of the desktop, from its window's title. Lines of other programs
// that are not trace lines ("<ID>-...") are left out. Each line of one of the fleet's drivers
// is shown to the fleet too, which learns from it that the driver closed.
#pragma once

#include <atomic>
#include <thread>

#include "fleet.h"
#include "watch_log.h"

namespace pellix::tools {

class Capture {
 public:
  Capture(Fleet& fleet, WatchLog& log) : fleet_(fleet), log_(log) {}
  ~Capture();
  // Starts the thread; false (and a log line saying why) when another program holds the
  // debugger output.
  bool start();

 private:
  Fleet& fleet_;
  WatchLog& log_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pellix::tools
