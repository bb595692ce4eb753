// The capture thread (see capture.h).
#include "capture.h"

#include <memory>

#include "debug_listener.h"

namespace pellix::tools {
namespace {

constexpr DWORD POLL_MS = 100;
constexpr char TRACE_PREFIX[] = "<ID>-";

}  // namespace

Capture::~Capture() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool Capture::start() {
  auto listener = std::make_shared<DebugListener>();
  std::string error;
  if (!listener->open(error)) {
    log_.event(0, GetCurrentProcessId(), "drivers' debugger output not captured: " + error);
    return false;
  }
  listener->start();
  thread_ = std::thread([this, listener] {
    while (!stop_) {
      auto caught = listener->next(POLL_MS);
      if (!caught) continue;
      // The driver that the process was when the line was caught, even if it has ended since.
      const std::optional<int> device = fleet_.deviceOfProcess(caught->processId, caught->at);
      if (device)
        log_.write(caught->localTime, *device, caught->processId, caught->text);
      else if (caught->text.rfind(TRACE_PREFIX, 0) == 0)
        log_.write(caught->localTime, 0, caught->processId, caught->text, true);
    }
  });
  return true;
}

}  // namespace pellix::tools
