// Other processes for the companion tests: starting companion-peer.exe and trelmo.exe,
// finding their windows, and ending them. Every wait is bounded, and a child that is still
// running when its ChildProcess goes away is terminated (the job ends it also when the test
// process itself dies).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace companion_test {

constexpr DWORD WAIT_LIMIT_MS = 10000;

// The folder of the running test program, with a trailing backslash.
std::string programFolder();
// A window title no other test process uses: "<stem>-<pid>-<n>".
std::string uniqueTitle(const char* stem);
// Polls FindWindowA for up to WAIT_LIMIT_MS; null when it never appeared.
HWND waitForWindow(const char* windowClass, const std::string& title);
// Polls until `window` is gone, for up to WAIT_LIMIT_MS.
bool waitUntilGone(HWND window);

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts PROGRAM (a file in programFolder()) with `arguments`; its stdout and stderr go to
  // the file `output` when one is named.
  bool start(const std::string& program, const std::string& arguments,
             const std::string& output = "");
  // The exit code, or nothing when it did not end within `limitMs`.
  std::optional<DWORD> waitForExit(DWORD limitMs = WAIT_LIMIT_MS);
  // The same, answering messages sent to this thread's windows meanwhile.
  std::optional<DWORD> waitForExitPumping(DWORD limitMs = WAIT_LIMIT_MS);
  void terminate();

 private:
  PROCESS_INFORMATION info_{};
};

// Waits up to `limitMs` for `done`, answering messages sent to this thread's windows meanwhile.
bool pumpUntil(const std::function<bool()>& done, DWORD limitMs = WAIT_LIMIT_MS);
// The lines of a text file (line ends removed); empty when it cannot be read.
std::vector<std::string> readLines(const std::string& path);

// Runs PROGRAM ARGUMENTS to its end; its exit code, or nothing when it hung.
std::optional<DWORD> runToEnd(const std::string& program, const std::string& arguments);

}  // namespace companion_test
