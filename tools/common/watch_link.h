// Talking to the running fleet watch (pellixwatch.exe) from another process. The watch owns a
// message-only window of class "PellixWatch". A request is a WM_COPYDATA to it: dwData the
// request, the block a zero-ended text (the request's argument, e.g. "5"); wParam the
// asker's own window. The watch answers inside the send with a WM_COPYDATA to that window:
// dwData the result (an exit code for the asker), the block the text to print.
// The proof of an answer: the asker's block holds, after the argument's NUL, a token of 16
// random bytes (reply_token.h), and the watch's answer block holds, after the text's NUL,
// the same 16 bytes: the block is "text\0" + token, and cbData counts both. Any program can
// send the asker's window a WM_COPYDATA; only the answer that ends in the token counts.
//   status     -> 0 every expected device serves, 1 one does not; the status lines
//   status-json-> the same as JSON
//   start "5"  -> 0 started (or serving); 2 not a device number
//   stop "5"   -> 0 stopped
//   log-path   -> 0; the path of the log file the watch writes
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace pellix::tools {

constexpr char WATCH_WINDOW_CLASS[] = "PellixWatch";
// The class of the asker's window, the only kind of window the watch answers.
constexpr char WATCH_ASKER_CLASS[] = "PellixWatchAsker";

enum WatchRequest : ULONG_PTR {
  WATCH_STATUS = 1,
  WATCH_STATUS_JSON = 2,
  WATCH_START = 3,
  WATCH_STOP = 4,
  WATCH_LOG_PATH = 5,
};

struct WatchAnswer {
  int result = 0;
  std::string text;
};

// The running watch's window of this desktop, or null.
HWND findWatchWindow();
// Sends the request and waits up to `waitMs` for the answer; nothing when no watch runs or
// it did not answer.
std::optional<WatchAnswer> askWatch(WatchRequest request, const std::string& argument,
                                    DWORD waitMs);

}  // namespace pellix::tools
