// Locating Tolm on a thread of its own. The locate is a broadcast that waits on every
// top-level window of the desktop in turn (up to its wait each, until Windows counts a window
// as hung), so a few hung drivers or boxes could hold it for seconds: on the watch's own
// thread that would hold every other device's care.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace pellix::tools {

class TolmLocator {
 public:
  TolmLocator();
  ~TolmLocator();
  TolmLocator(const TolmLocator&) = delete;
  TolmLocator& operator=(const TolmLocator&) = delete;

  // Starts a locate; false when one runs already.
  bool ask();
  // The outcome of a locate that ended since the last call (null: no Tolm answered), once.
  std::optional<HWND> result();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool running_ = false;
  bool stop_ = false;
  std::optional<HWND> result_;
  std::thread thread_;
};

}  // namespace pellix::tools
