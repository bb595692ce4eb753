// peer-sim's one process-wide record, and the parts that work on it.
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "envelope.h"
#include "options.h"

namespace pellix::tools {

constexpr const char* PEER_SIM_CLASS = "PeerSim";
// Posted to our own window: run the sends that waited for a handling to return.
constexpr UINT WM_PEER_SEND_PENDING = WM_APP + 1;
// Posted by the Ctrl-C handler: detach and exit.
constexpr UINT WM_PEER_INTERRUPT = WM_APP + 2;

// As in every tool of ours: 0 done, 1 failed, 2 a bad command line; and 3 timed out.
enum ExitCode { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_TIMED_OUT = 3 };

// A send to the driver that waits until the handling that asked for it has returned (the
// NS reply, and with --send-after or the library the write-back and the execute).
struct PendingSend {
  const char* label;  // the line's first word: "write-back", "ns-reply", "execute",
                      // "ns-reply-inside"
  UINT message;
  unsigned wParam;
  std::string text;
};

struct Peer {
  Options options;
  HWND window = nullptr;
  HWND driver = nullptr;
  ReplyStore replies;            // the last reply envelope to one of our sends
  bool attached = false;         // the driver confirmed it (2729 or 2042)
  bool detached = false;         // we detached
  bool closedByDriver = false;   // MSG_CLOSE_DRIVER came
  bool libraryDelivery = false;  // inside rarazadReceive: the next message's text is ours
  ULONGLONG deadline = 0;        // GetTickCount64 at which we give up
  ULONGLONG detachAt = 0;        // 0: never
  std::deque<PendingSend> pending;
  int writesInside = 0;  // --write-inside writes sent so far
  int exitCode = EXIT_DONE;
};

extern Peer peer;

// The window procedure (peer_window.cpp).
LRESULT CALLBACK peerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Detaches when still attached, prints "exit reason=... code=..." and ends the message loop.
void finish(int code, const char* reason);
// Sends a text message to the driver by our transport; the driver's result, or -1 when the
// send failed or no reply came.
int sendTextToDriver(UINT message, unsigned wParam, const std::string& text);

}  // namespace pellix::tools
