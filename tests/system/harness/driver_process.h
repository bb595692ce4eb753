// DriverProcess: the real pellix.exe (or another program of the build) started as a
// separate process for one test, under the test's debugger.
//
// Why a debugger: OutputDebugStringA reaches a debugger as OUTPUT_DEBUG_STRING_EVENT,
// exactly and in order, which no other capture under Wine guarantees. The debug loop
// must keep calling ContinueDebugEvent or the driver stands still, and Windows hands
// the debug events only to the thread that created the process; so one dedicated
// thread creates the process and runs the loop for its whole life.
//
// The process and everything it starts (trelmo.exe) live in a job object that kills
// them when it is closed: the destructor always ends them, whatever the test did.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wait.h"

namespace pellix::systest {

struct ProcessLaunch {
  std::string program = "pellix.exe";  // in `folder`
  std::string folder;                  // empty: the folder of the test program
  std::string arguments;               // after the program name, e.g. "7"
  // Variables set in the child's environment; they replace inherited ones.
  std::vector<std::pair<std::string, std::string>> environment;
  // Inherited variables that the child must not see.
  std::vector<std::string> unset;
  std::string workingDirectory;  // empty: the folder of the test program
  // Called on the debugger thread once the process exists, before it runs any code.
  std::function<void(DWORD processId, HANDLE process)> onCreated;
};

class DriverProcess {
 public:
  explicit DriverProcess(ProcessLaunch launch);
  // Terminates the process if it still runs, waits for its end, closes the job.
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  bool started() const { return startError_.empty(); }
  const std::string& startError() const { return startError_; }
  DWORD processId() const { return processId_; }
  HANDLE processHandle() const { return process_; }

  // The debugger output so far, one entry per OutputDebugString call, verbatim.
  std::vector<std::string> traceLines() const;
  // Waits until some trace line satisfies `match`; returns it.
  std::optional<std::string> waitForTrace(const std::function<bool(const std::string&)>& match,
                                          std::chrono::milliseconds limit = WAIT_LIMIT) const;
  std::optional<std::string> waitForTrace(const std::string& line,
                                          std::chrono::milliseconds limit = WAIT_LIMIT) const;

  bool waitForExit(std::chrono::milliseconds limit = WAIT_LIMIT) const;
  bool exited() const;
  std::optional<DWORD> exitCode() const;  // once exited
  // The code of an exception that the process did not handle, if it crashed.
  std::optional<DWORD> crashCode() const;

  void terminate();

 private:
  void debuggerThread(ProcessLaunch launch);
  bool createProcess(ProcessLaunch& launch);
  void runDebugLoop();
  void recordDebugString(const OUTPUT_DEBUG_STRING_INFO& info);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool created_ = false;    // creation finished, well or not
  bool debugging_ = false;  // the debug loop runs
  bool exited_ = false;
  bool abandon_ = false;  // the destructor gave up waiting for the exit event
  std::optional<DWORD> exitCode_;
  std::optional<DWORD> crashCode_;
  std::vector<std::string> trace_;

  std::string creationError_;  // written by the debugger thread
  std::string startError_;
  DWORD processId_ = 0;
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  std::thread thread_;
};

// The folder of the running test program, where the build puts all executables.
std::string testProgramFolder();

// The processes of this desktop's Wine prefix that run `program`, by their ids.
std::vector<DWORD> processesNamed(const char* program);
// Terminates them, each waited for (bounded).
void endProcesses(const std::vector<DWORD>& ids);

}  // namespace pellix::systest
