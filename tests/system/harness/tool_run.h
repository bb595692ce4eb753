// Running one of our console tools (pellixctl.exe, tolm-sim.exe) from a system test as a
// separate process, to its end: its exit code, and what it wrote on stdout and on stderr,
// each byte for byte. The wait is bounded; a tool that does not end in time is killed
// (it runs in a job that ends it also when the test process dies).
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "wait.h"

namespace pellix::systest {

struct ToolResult {
  std::optional<DWORD> exitCode;  // nothing when it did not end in time, or did not start
  std::string out;
  std::string err;
  std::string startError;  // why it did not start
};

// Runs PROGRAM (in the test program's folder) with `arguments`, each quoted as the C
// runtime's command-line parser expects. `scratchFolder` takes the two output files.
ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& scratchFolder, std::chrono::milliseconds limit = WAIT_LIMIT);
// The same, with the file at `inputPath` as the tool's stdin (runTool above gives it none).
ToolResult runToolWithInput(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& inputPath, const std::string& scratchFolder,
                            std::chrono::milliseconds limit = WAIT_LIMIT);

// Where a tool's stdout goes: a file that the result's `out` is read from (Captured), none
// at all as a scheduled task or a launcher without a console gives (NoHandle: a null
// handle; InvalidHandle: INVALID_HANDLE_VALUE; ClosedHandle: a handle value that names
// nothing in the tool's process), or an existing file opened as it is, not emptied
// (ExistingFile: Z:\dev\full, a file on a full volume).
struct StdoutTarget {
  enum Kind { Captured, NoHandle, InvalidHandle, ClosedHandle, ExistingFile } kind = Captured;
  std::string path;  // ExistingFile only
  const char* name() const;
};
// runTool with its stdout on `target`.
ToolResult runToolWithStdout(const std::string& program, const std::vector<std::string>& arguments,
                             const StdoutTarget& target, const std::string& scratchFolder,
                             std::chrono::milliseconds limit = WAIT_LIMIT);

// CC_ROOT and CC_SYSTEM set in this process, and so in the tools and drivers it starts
// afterwards, as long as the object lives: pellixctl finds a device's lock file through them.
class ScopedDriverEnvironment {
 public:
  ScopedDriverEnvironment(const std::string& root, const std::string& system);
  ~ScopedDriverEnvironment();
  ScopedDriverEnvironment(const ScopedDriverEnvironment&) = delete;
  ScopedDriverEnvironment& operator=(const ScopedDriverEnvironment&) = delete;
};

// "exit 1, stdout "...", stderr "..."": for failure messages.
std::string describe(const ToolResult& result);

}  // namespace pellix::systest
