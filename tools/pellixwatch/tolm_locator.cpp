// The locator thread (see tolm_locator.h).
#include "tolm_locator.h"

#include "tolm_window.h"

namespace pellix::tools {
namespace {

constexpr DWORD LOCATE_WAIT_MS = 500;

}  // namespace

TolmLocator::TolmLocator() {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return asked_ || stop_; });
      if (stop_) return;
      asked_ = false;
      hold.unlock();
      // Tolm answers inside the broadcast with a send to a window of this thread.
      HWND found = locateTolm(LOCATE_WAIT_MS);
      hold.lock();
      result_ = found;
      running_ = false;
    }
  });
}

TolmLocator::~TolmLocator() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool TolmLocator::ask() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (running_) return false;
    running_ = asked_ = true;
    result_.reset();
  }
  wake_.notify_one();
  return true;
}

std::optional<HWND> TolmLocator::result() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::optional<HWND> found = result_;
  result_.reset();
  return found;
}

}  // namespace pellix::tools
