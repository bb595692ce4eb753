// The capture thread (see capture.h).
#include "capture.h"

#include <map>
#include <memory>

#include "debug_listener.h"
#include "driver_windows.h"

namespace pellix::tools {
namespace {

constexpr DWORD POLL_MS = 100;
constexpr char TRACE_PREFIX[] = "<ID>-";

// Another driver's device, from the windows of the desktop; remembered per process.
std::optional<int> deviceFromWindows(DWORD processId, std::map<DWORD, int>& known) {
  auto found = known.find(processId);
  if (found != known.end()) return found->second;
  const DesktopWindows windows = scanDesktop();
  auto window = windows.drivers.find(processId);
  if (window == windows.drivers.end()) return std::nullopt;
  auto device = deviceOfWindow(window->second);
  if (device) known[processId] = *device;
  return device;
}

}  // namespace

Capture::~Capture() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool Capture::start() {
  auto listener = std::make_shared<DebugListener>();
  std::string error;
  if (!listener->open(error)) {
    log_.event(0, GetCurrentProcessId(),
               "drivers' debugger output not captured: " + error +
                   "; without a driver's closing line its end with 0 cannot be told from a "
                   "kill, so every end is taken as a failure and restarted");
    return false;
  }
  listener->start();
  thread_ = std::thread([this, listener] {
    std::map<DWORD, int> others;
    while (!stop_) {
      auto caught = listener->next(POLL_MS);
      if (!caught) {
        fleet_.captureWaited();
        continue;
      }
      fleet_.noteTrace(caught->processId, caught->text);
      std::optional<int> device = fleet_.deviceOfProcess(caught->processId);
      if (!device) device = deviceFromWindows(caught->processId, others);
      const bool traceLine = caught->text.rfind(TRACE_PREFIX, 0) == 0;
      if (device || traceLine)
        log_.write(caught->localTime, device.value_or(0), caught->processId, caught->text);
      fleet_.captureWaited();
    }
  });
  return true;
}

}  // namespace pellix::tools
