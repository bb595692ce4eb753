// ReportEventA under the source "Pellix" (see event_log.h).
#include "event_log.h"

namespace pellix::tools {

bool reportEvent(int device, const std::string& text, DWORD& error) {
  HANDLE source = RegisterEventSourceA(nullptr, "Pellix");
  const std::string message =
      (device > 0 ? "Pellix device " + std::to_string(device) + ": " : "Pellix: ") + text;
  // A null source skips the report, so false covers both a failed registration and a failed
  // ReportEventA.
  const char* strings[] = {message.c_str()};
  const bool reported = source != nullptr && ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1,
                                                          nullptr, 1, 0, strings, nullptr) != 0;
  // Read before DeregisterEventSource, which may set a last error of its own. The value means
  // something only when the result is false.
  error = GetLastError();
  if (source != nullptr) DeregisterEventSource(source);
  return reported;
}

// A failed report is only logged with its error number, so the caller carries on either way.
void reportToEventLog(WatchLog& log, int device, DWORD processId, const std::string& text) {
  DWORD error = 0;
  const bool reported = reportEvent(device, text, error);
  log.event(device, processId,
            reported ? "event log: reported \"" + text + "\""
                     : "event log: could not report \"" + text + "\" (error " +
                           std::to_string(error) + ")");
}

}  // namespace pellix::tools
