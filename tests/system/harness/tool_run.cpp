// runTool: CreateProcess with redirected output files, a job, a bounded wait.
#include "tool_run.h"

#include <atomic>
#include <cstdint>

#include "cc_root.h"
#include "command_line.h"
#include "create_process.h"
#include "driver_process.h"

namespace pellix::systest {

namespace {

// Runs a program to its end, or to a time limit, and returns its exit code and output texts. The
// public run functions all pass through runToolWith, which opens the standard handles, starts the
// program inside a job, waits, and then collects the output files; reading one also deletes it. A
// StdoutTarget selects what the program gets as stdout, including values that are not usable
// handles. ScopedDriverEnvironment sets variables in the test process itself, for the programs it
// starts to inherit.
std::string fileText(const std::string& path) {
  auto text = readFileText(path);
  DeleteFileA(path.c_str());
  return text.value_or("");
}

// The stdout handle for `target`, inheritable; `out` is the capture file's path.
HANDLE stdoutHandle(const StdoutTarget& target, const std::string& outPath) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  switch (target.kind) {
    case StdoutTarget::NoHandle:
      return nullptr;
    case StdoutTarget::InvalidHandle:
      return INVALID_HANDLE_VALUE;
    case StdoutTarget::ClosedHandle:
      // A multiple of 4 far above any handle the new process has.
      return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7ff0));
    case StdoutTarget::ExistingFile:
      return CreateFileA(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    case StdoutTarget::Captured:
      break;
  }
  return createInheritableOutput(outPath);
}

// Tells handles opened here from the made-up values, which must not be checked for an open failure
// or closed.
bool ownsHandle(const StdoutTarget& target) {
  return target.kind == StdoutTarget::Captured || target.kind == StdoutTarget::ExistingFile;
}

ToolResult runToolWith(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& inputPath, const StdoutTarget& target,
                       const std::string& scratchFolder, std::chrono::milliseconds limit) {
  static std::atomic<int> counter{0};
  // The counter keeps the files of simultaneous runs in this process apart.
  const std::string stem = joinPath(scratchFolder, "tool-" + std::to_string(counter++));
  const std::string outPath = stem + ".out", errPath = stem + ".err";
  ToolResult result;
  const std::string path = testProgramFolder() + "\\" + program;
  std::string commandLine = quoteArgument(path);
  for (const auto& argument : arguments) {
    commandLine += ' ';
    commandLine += quoteArgument(argument);
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Null means that the tool gets no stdin, whereas INVALID_HANDLE_VALUE means that the input file
  // could not be opened, which prevents the start below.
  HANDLE in = inputPath.empty()
                  ? nullptr
                  : CreateFileA(inputPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = stdoutHandle(target, outPath), err = createInheritableOutput(errPath);
  // The kind has to be checked first, because for InvalidHandle this same value is what the test
  // asked for and not a failure.
  if (ownsHandle(target) && out == INVALID_HANDLE_VALUE) {
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    if (in != nullptr && in != INVALID_HANDLE_VALUE) CloseHandle(in);
    result.startError = "cannot open the stdout of " + program;
    return result;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  // Starting suspended lets the job take hold before the tool can start processes of its own.
  const bool started =
      in != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      createProcessRetrying(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED, nullptr, nullptr, &startup, &child);
  // An unowned stdout is replaced by null so that CloseHandle is not called on an invented number,
  // which might belong to some other handle of this process.
  for (HANDLE handle : {in, ownsHandle(target) ? out : nullptr, err})
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!started) {
    result.startError = "cannot start " + path + ", error " + std::to_string(GetLastError());
    return result;
  }
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // The job is a best effort: unlike in ChildProcess, the run goes on without one, and the wait
  // below still bounds the tool itself.
  if (job) {
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job, child.hProcess);
  }
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(scaledLimit(limit).count())) ==
      WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    result.exitCode = code;
  } else {
    // On a timeout exitCode stays empty although the process gets 0xDEAD, so callers can tell a
    // timeout from an exit; describe() then says "timed out" because startError is empty as well.
    TerminateProcess(child.hProcess, 0xDEAD);
    WaitForSingleObject(child.hProcess, static_cast<DWORD>(WAIT_LIMIT.count()));
  }
  CloseHandle(child.hProcess);
  // Closing the last handle of the job ends processes that the tool left running, before the
  // output files are read and deleted.
  if (job) CloseHandle(job);
  // Only a captured stdout has a file of its own; for the other kinds `out` is empty, and an
  // existing target file is left in place.
  result.out = target.kind == StdoutTarget::Captured ? fileText(outPath) : "";
  result.err = fileText(errPath);
  return result;
}

}  // namespace

const char* StdoutTarget::name() const {
  switch (kind) {
    case NoHandle:
      return "no stdout handle";
    case InvalidHandle:
      return "INVALID_HANDLE_VALUE as stdout";
    case ClosedHandle:
      return "a closed stdout handle";
    case ExistingFile:
      return "stdout on a full disk";
    case Captured:
      break;
  }
  return "stdout captured";
}

ToolResult runToolWithInput(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& inputPath, const std::string& scratchFolder,
                            std::chrono::milliseconds limit) {
  // The empty target relies on StdoutTarget's default for the kind of stdout.
  return runToolWith(program, arguments, inputPath, {}, scratchFolder, limit);
}

ToolResult runToolWithStdout(const std::string& program, const std::vector<std::string>& arguments,
                             const StdoutTarget& target, const std::string& scratchFolder,
                             std::chrono::milliseconds limit) {
  return runToolWith(program, arguments, {}, target, scratchFolder, limit);
}

ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& scratchFolder, std::chrono::milliseconds limit) {
  return runToolWithInput(program, arguments, {}, scratchFolder, limit);
}

// An exit code of 3 with "a" on stdout gives: exit 3, stdout "a", stderr "". Without a code, the
// reason is the start error or the timeout.
std::string describe(const ToolResult& result) {
  std::string text =
      result.exitCode
          ? "exit " + std::to_string(*result.exitCode)
          : "no exit (" + (result.startError.empty() ? "timed out" : result.startError) + ")";
  return text + ", stdout \"" + result.out + "\", stderr \"" + result.err + "\"";
}

ScopedDriverEnvironment::ScopedDriverEnvironment(const std::string& root,
                                                 const std::string& system) {
  // The variables belong to the whole process, so they affect each program started while this
  // object lives, from whichever thread.
  SetEnvironmentVariableA("CC_ROOT", root.c_str());
  SetEnvironmentVariableA("CC_SYSTEM", system.c_str());
}

ScopedDriverEnvironment::~ScopedDriverEnvironment() {
  // Null deletes a variable. Values from before the constructor are not put back, so these objects
  // must not be nested.
  SetEnvironmentVariableA("CC_ROOT", nullptr);
  SetEnvironmentVariableA("CC_SYSTEM", nullptr);
}

}  // namespace pellix::systest
