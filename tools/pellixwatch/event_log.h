// The Windows Application event log, source "Pellix": fatal starts, crashes and give-ups go
// there as errors, besides the watch's log. Each report is noted in the watch's log
// ("event log: reported"), which is what a test can see under Wine, whose event log keeps
// nothing.
#pragma once

#include <windows.h>

#include <string>

#include "watch_log.h"

namespace pellix::tools {

void reportToEventLog(WatchLog& log, int device, DWORD processId, const std::string& text);
// The report alone, for the log itself to tell of its own trouble: false with `error` set
// when it could not be made.
bool reportEvent(int device, const std::string& text, DWORD& error);

}  // namespace pellix::tools
