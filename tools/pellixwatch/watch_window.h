// The running watch's message-only window (class "PellixWatch", see watch_link.h): it takes
// the requests of `pellixwatch status`, `start N` and `stop N` and answers each inside its
// send. Its timer drives the fleet's tick.
#pragma once

#include <windows.h>

#include "fleet.h"
#include "watch_log.h"

namespace pellix::tools {

// The window, or null when it cannot be made. `fleet` and `log` outlive it.
HWND createWatchWindow(Fleet& fleet, WatchLog& log);

}  // namespace pellix::tools
