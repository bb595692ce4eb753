// PeerSimProcess: starting peer-sim.exe with its output in a file, reading its lines, ending it.
#include "peer_sim_process.h"

#include <atomic>
#include <cstdlib>

#include "cc_root.h"
#include "command_line.h"
#include "create_process.h"
#include "driver_process.h"

namespace pellix::systest {

namespace {


}  // namespace

// Prepares the output file and the command line, creates the child suspended, puts it into the job
// and only then lets it run. A failure before that sets startError_ and leaves process_ null,
// which is what started() reports.
PeerSimProcess::PeerSimProcess(const std::vector<std::string>& arguments,
                               const std::string& scratchFolder) {
  // Shared by all objects in the test process, so two peers in one scratch folder get
  // peer-sim-0.out and peer-sim-1.out and do not write into the same file.
  static std::atomic<int> counter{0};
  // Appended piece by piece: GCC 12 warns (-Wrestrict) on "text" + std::string&&.
  std::string name = "peer-sim-";
  name += std::to_string(counter++);
  name += ".out";
  outputPath_ = joinPath(scratchFolder, name);
  const std::string path = testProgramFolder() + "\\peer-sim.exe";
  // The program's own path comes first, because the child takes the first item of its command line
  // as its name.
  std::string commandLine = quoteArgument(path);
  for (const auto& argument : arguments) {
    commandLine += ' ';
    commandLine += quoteArgument(argument);
  }

  // The child writes through this very handle, so it must be inheritable, and the process is
  // created with handle inheritance on.
  HANDLE out = createInheritableOutput(outputPath_);
  if (out == INVALID_HANDLE_VALUE) {
    startError_ = "cannot create " + outputPath_;
    return;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION child{};
  const bool created =
      createProcessRetrying(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED, nullptr, nullptr, &startup, &child);
  // The child holds its own inherited copy; ours is not needed once the process has been created.
  CloseHandle(out);
  if (!created) {
    startError_ = "cannot start " + path + ", error " + std::to_string(GetLastError());
    return;
  }
  // Without security attributes the job handle is not inherited. The child therefore holds no
  // copy, and closing ours is what closes the job and ends it.
  job_ = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job_) {
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // Done while the child is still suspended, so it runs no code outside the job.
    AssignProcessToJobObject(job_, child.hProcess);
  }
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  process_ = child.hProcess;
}

PeerSimProcess::~PeerSimProcess() {
  // Waits for the process to end, which closes its output handle, before the file is deleted
  // below.
  terminate();
  if (process_) CloseHandle(process_);
  if (job_) CloseHandle(job_);
  DeleteFileA(outputPath_.c_str());
}

std::vector<std::string> PeerSimProcess::lines() const { return readFileLines(outputPath_); }

// With the lines "a", "b", "c", the prefix "b" gives just "c". A match on the last line gives an
// empty list, unlike no match, which gives all three.
std::vector<std::string> PeerSimProcess::linesAfter(const std::string& prefix) const {
  std::vector<std::string> all = lines();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].starts_with(prefix)) return {all.begin() + static_cast<long>(i) + 1, all.end()};
  return all;
}

std::optional<std::string> PeerSimProcess::waitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) const {
  std::optional<std::string> found;
  waitUntil(
      [&] {
        // The whole file is read again on each poll. The loop does not stop at a match, so the
        // last matching line present at that moment is returned.
        for (const auto& line : lines())
          if (match(line)) found = line;
        return found.has_value();
      },
      limit);
  return found;
}

std::optional<std::string> PeerSimProcess::waitForLine(const std::string& prefix,
                                                       std::chrono::milliseconds limit) const {
  return waitForLine([&](const std::string& line) { return line.starts_with(prefix); }, limit);
}

// The first ready line decides. strtoull in base 16 accepts the 0x prefix, so "ready wnd=0x1A2B"
// gives the handle 0x1A2B.
HWND PeerSimProcess::window() const {
  for (const auto& line : lines()) {
    const std::string tag = "ready wnd=";
    if (line.starts_with(tag))
      return reinterpret_cast<HWND>(
          static_cast<std::uintptr_t>(std::strtoull(line.c_str() + tag.size(), nullptr, 16)));
  }
  return nullptr;
}

std::optional<DWORD> PeerSimProcess::waitForExit(std::chrono::milliseconds limit) const {
  // A process that never started and one still running at the end of the scaled limit both give
  // nothing.
  if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(scaledLimit(limit).count())) !=
                       WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void PeerSimProcess::terminate() {
  // A process that has already ended keeps its own exit code.
  if (!process_ || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
  TerminateProcess(process_, 99);
  // TerminateProcess only starts the ending, so wait until the process is gone. A later
  // waitForExit then gives 99.
  WaitForSingleObject(process_, static_cast<DWORD>(WAIT_LIMIT.count()));
}

std::string PeerSimProcess::describe() const {
  std::string text = "peer-sim printed:\n";
  for (const auto& line : lines()) text += "  " + line + "\n";
  return text;
}

}  // namespace pellix::systest
