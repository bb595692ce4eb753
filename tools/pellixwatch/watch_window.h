// The running watch's message-only window (class "PellixWatch", see watch_link.h): it takes
// the requests of `pellixwatch status`, `start N` and `stop N` and answers each inside its
// send. Its timer drives the fleet's tick.
#pragma once

#include <windows.h>

#include "fleet.h"
#include "watch_log.h"

namespace pellix::tools {

// Why the watch's message loop ends: the WM_QUIT's wParam, so that the log can say it. Any
// other value is a quit message that another program posted.
constexpr WPARAM QUIT_CONSOLE = 1;  // Ctrl-C, the console closed, logoff or shutdown
constexpr WPARAM QUIT_CLOSE = 2;    // WM_CLOSE to the watch's window

// The window, or null when it cannot be made. `fleet` and `log` outlive it.
HWND createWatchWindow(Fleet& fleet, WatchLog& log);

}  // namespace pellix::tools
