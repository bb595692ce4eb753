// PeerSimProcess: peer-sim.exe (tools/peer-sim) started from a system test as a separate
// process that plays an external driver or an external control, with its stdout going to a
// file that the test reads while it runs. peer-sim prints one flushed line per message it
// receives, before it answers the message, so a line is in the file before the driver's send
// returns. It runs in a job that ends it when the object goes, or when the test process dies.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wait.h"

namespace pellix::systest {

class PeerSimProcess {
 public:
  // Starts peer-sim.exe with `arguments` (each quoted as needed); its output file goes into
  // `scratchFolder`. started() tells whether it runs.
  PeerSimProcess(const std::vector<std::string>& arguments, const std::string& scratchFolder);
  ~PeerSimProcess();
  PeerSimProcess(const PeerSimProcess&) = delete;
  PeerSimProcess& operator=(const PeerSimProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  const std::string& startError() const { return startError_; }

  // Every complete line printed so far, line ends removed.
  std::vector<std::string> lines() const;
  // The lines after the first one that begins with `prefix` (all of them when none does).
  std::vector<std::string> linesAfter(const std::string& prefix) const;
  // Waits until a line satisfies `match`; returns it.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds limit = WAIT_LIMIT) const;
  // Waits for a line that begins with `prefix`.
  std::optional<std::string> waitForLine(const std::string& prefix,
                                         std::chrono::milliseconds limit = WAIT_LIMIT) const;
  // Its window, from its "ready wnd=0x..." line (null until then).
  HWND window() const;

  std::optional<DWORD> waitForExit(std::chrono::milliseconds limit = WAIT_LIMIT) const;
  void terminate();

  // All lines, for failure messages.
  std::string describe() const;

 private:
  std::string outputPath_;
  std::string startError_;
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
};

}  // namespace pellix::systest
