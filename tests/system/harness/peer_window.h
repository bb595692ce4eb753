// TestPeer: an external driver or external control played inside the test process, for
// checks that need one clock across several receivers. Each TestPeer is a message-only
// window on its own thread; it records every message from 2000 up and every copy-data
// envelope (answered with a reply envelope, result 1) into a Timeline that Tolm's handling
// can share. The driver sends synchronously and a receiver records before it answers, so
// the order of a Timeline is the order in which the driver sent.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "window_thread.h"

namespace pellix::systest {

struct TimelineEvent {
  std::string who;       // the receiver's name
  unsigned message = 0;  // for an envelope: the message inside it
  unsigned wParam = 0;   // for an envelope: its 16-bit wParam
  std::string text;      // an envelope's text; empty for plain messages
  bool envelope = false;
};

class Timeline {
 public:
  void add(TimelineEvent event);
  std::vector<TimelineEvent> events() const;
  // "who message wParam text" per event, for comparisons and failure messages.
  std::vector<std::string> described() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TimelineEvent> events_;
};

class TestPeer {
 public:
  TestPeer(std::string name, Timeline& timeline);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  HWND window() const { return window_.window(); }
  // Sends `attachMessage` (2724 or 49164) with this window and `device` to the driver;
  // the driver's confirmation reaches this window's thread meanwhile. True when it came.
  bool attach(HWND driver, UINT attachMessage, int device);

 private:
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

  std::string name_;
  Timeline& timeline_;
  WindowThread window_;  // last: see window_thread.h
};

}  // namespace pellix::systest
