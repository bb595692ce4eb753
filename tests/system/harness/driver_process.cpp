// DriverProcess: start under a debugger, collect the debugger output, always end.
#include "driver_process.h"

#include <algorithm>
#include <cstring>

#include "create_process.h"

// After <windows.h>.
#include <tlhelp32.h>

namespace pellix::systest {

namespace {

// Windows ignores case in variable names, so "Path" and "PATH" are the same. The sizes are
// compared first, or a name would match a longer one that it begins.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The ANSI environment block for the child: ours, less the replaced and removed
// variables, plus the given ones. Each entry ends in NUL; the block in another NUL.
std::string environmentBlock(const ProcessLaunch& launch) {
  std::vector<std::string> entries;
  char* inherited = GetEnvironmentStringsA();
  for (const char* entry = inherited; entry && *entry; entry += std::strlen(entry) + 1) {
    const std::string text = entry;
    // Searching from index 1 gives "=C:=C:\x" the name "=C:"; from 0 its name would be empty.
    const std::size_t equals = text.find('=', 1);  // "=C:=C:\x" entries start with '='
    const std::string name = text.substr(0, equals);
    const auto named = [&](const std::string& other) { return sameName(name, other); };
    const bool replaced = std::any_of(launch.environment.begin(), launch.environment.end(),
                                      [&](const auto& pair) { return named(pair.first); });
    if (!replaced && std::none_of(launch.unset.begin(), launch.unset.end(), named))
      entries.push_back(text);
  }
  FreeEnvironmentStringsA(inherited);
  // Added after the filter, so a variable that is in both `unset` and `environment` ends up set.
  for (const auto& [name, value] : launch.environment) entries.push_back(name + "=" + value);
  // Windows expects the block in alphabetical order, regardless of case.
  std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return _stricmp(a.c_str(), b.c_str()) < 0;
  });
  std::string block;
  // The NUL is added as a char; the literal "\0" would count as an empty string and add nothing.
  for (const auto& entry : entries) block += entry + '\0';
  block += '\0';
  return block;
}

// Call it before another Windows call can replace the error code.
std::string lastErrorText(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

}  // namespace

std::string testProgramFolder() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  const std::size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

// Windows delivers debug events only to the thread that created the process, so creation and the
// debug loop share thread_, and the constructor waits for the outcome. created_ means that the
// attempt is over, not that it succeeded; after a success startError_ is empty.
DriverProcess::DriverProcess(ProcessLaunch launch) {
  thread_ = std::thread([this, launch = std::move(launch)]() mutable { debuggerThread(launch); });
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, WAIT_LIMIT, [this] { return created_; }))
    startError_ = "the process was not created in time";
  else
    startError_ = creationError_;
}

DriverProcess::~DriverProcess() {
  terminate();
  {
    std::unique_lock lock(mutex_);
    // After a failed creation exited_ never becomes true, so !debugging_ is what ends this wait.
    changed_.wait_for(lock, WAIT_LIMIT, [this] { return exited_ || !debugging_; });
    abandon_ = true;  // a debugger that leaves kills the process (DebugSetProcessKillOnExit)
  }
  // The join must come before the handles are closed, since the debugger thread reads the
  // process's memory through process_.
  if (thread_.joinable()) thread_.join();
  if (job_) CloseHandle(job_);  // kills what the process started
  if (process_) CloseHandle(process_);
}

// TerminateProcess returns before the process is gone. The debug loop still has to see the exit
// event, so follow this with waitForExit() where the end matters.
void DriverProcess::terminate() {
  if (process_ && !exited()) TerminateProcess(process_, 0xDEAD);
}

void DriverProcess::debuggerThread(ProcessLaunch launch) {
  const bool ok = createProcess(launch);
  {
    // Both flags change under one lock, so a waiter woken by created_ also sees the right
    // debugging_.
    std::lock_guard lock(mutex_);
    created_ = true;
    debugging_ = ok;
  }
  changed_.notify_all();
  if (ok) runDebugLoop();
  {
    std::lock_guard lock(mutex_);
    debugging_ = false;
  }
  changed_.notify_all();
}

bool DriverProcess::createProcess(ProcessLaunch& launch) {
  const std::string folder = launch.folder.empty() ? testProgramFolder() : launch.folder;
  const std::string program = folder + "\\" + launch.program;
  // The program path is quoted because folders may hold blanks. The arguments go in as they are,
  // so the caller quotes them where needed.
  std::string commandLine = "\"" + program + "\"";
  if (!launch.arguments.empty()) commandLine += " " + launch.arguments;
  std::string environment = environmentBlock(launch);
  const std::string directory = launch.workingDirectory.empty() ? folder : launch.workingDirectory;

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  // Suspended, so that the process runs nothing before it is in the job and onCreated has
  // returned. Its own child processes are not debugged.
  if (!createProcessRetrying(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                             DEBUG_ONLY_THIS_PROCESS | CREATE_SUSPENDED, environment.data(),
                             directory.c_str(), &startup, &created)) {
    std::lock_guard lock(mutex_);
    creationError_ = lastErrorText(("CreateProcess of " + program).c_str());
    return false;
  }
  job_ = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Closing the last handle to the job ends the processes in it. Children join their parent's job,
  // which is why the assignment must come before ResumeThread.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job_ ||
      !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job_, created.hProcess)) {
    std::lock_guard lock(mutex_);
    creationError_ = lastErrorText("putting the process into a job");
    TerminateProcess(created.hProcess, 0xDEAD);
  }
  process_ = created.hProcess;
  processId_ = created.dwProcessId;
  // Runs on the debugger thread while the constructor still waits, so its time counts against
  // WAIT_LIMIT. It is skipped when the job failed.
  if (creationError_.empty() && launch.onCreated) launch.onCreated(processId_, process_);
  ResumeThread(created.hThread);
  CloseHandle(created.hThread);
  return true;  // the loop runs even after a failed job, to see the process end
}

void DriverProcess::runDebugLoop() {
  bool initialBreakpointSeen = false;
  for (;;) {
    DEBUG_EVENT event{};
    // The short timeout lets the loop notice abandon_ while the process sends no events.
    if (!WaitForDebugEvent(&event, 50)) {
      std::lock_guard lock(mutex_);
      if (abandon_ || exited_) return;
      continue;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        // The debugger owns the file handles that come with this event and with
        // LOAD_DLL_DEBUG_EVENT, and must close them.
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        recordDebugString(event.u.DebugString);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_DEBUG_INFO& info = event.u.Exception;
        const DWORD code = info.ExceptionRecord.ExceptionCode;
        if (code == EXCEPTION_BREAKPOINT && !initialBreakpointSeen) {
          initialBreakpointSeen = true;  // the loader's breakpoint for a new debuggee
        } else {
          status = DBG_EXCEPTION_NOT_HANDLED;  // the process's own handlers decide
          // A second chance means that no handler took the exception, so the process is about to
          // die of it. First chances can be part of normal running and are not recorded.
          if (!info.dwFirstChance) {
            std::lock_guard lock(mutex_);
            crashCode_ = code;
          }
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT: {
        std::lock_guard lock(mutex_);
        exitCode_ = event.u.ExitProcess.dwExitCode;
        exited_ = true;
        break;
      }
      default:
        break;
    }
    // The process stands still from the event until this call, so recordDebugString() can read its
    // memory before it. The exit event must be continued as well, so the check for exited_ comes
    // after.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    changed_.notify_all();
    std::lock_guard lock(mutex_);
    if (exited_) return;
  }
}

void DriverProcess::recordDebugString(const OUTPUT_DEBUG_STRING_INFO& info) {
  const std::size_t characters = std::min<std::size_t>(info.nDebugStringLength, 65536);
  const std::size_t width = info.fUnicode ? 2 : 1;
  std::string raw(characters * width, '\0');
  SIZE_T got = 0;
  // `got` limits the text to what was really read; a failed read still adds a line, perhaps an
  // empty one.
  ReadProcessMemory(process_, info.lpDebugStringData, raw.data(), raw.size(), &got);
  raw.resize(got);
  std::string line;
  if (info.fUnicode) {
    // Two bytes make a character, the low one first: 41 00 gives "A", while E9 00 is not ASCII and
    // gives "?". An odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
      const wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(raw[i]) |
                                             static_cast<unsigned char>(raw[i + 1]) << 8);
      if (c == 0) break;
      line += c < 0x80 ? static_cast<char>(c) : '?';
    }
  } else {
    line = raw.substr(0, raw.find('\0'));
  }
  std::lock_guard lock(mutex_);
  // Line ends are kept as sent, so a match on a whole line has to include them.
  trace_.push_back(std::move(line));
}

std::vector<std::string> DriverProcess::traceLines() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

std::optional<std::string> DriverProcess::waitForTrace(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) const {
  std::optional<std::string> found;
  std::unique_lock lock(mutex_);
  // The search starts at the first recorded line, so a line from before the call matches at once.
  // `match` runs with mutex_ held and must not call methods that lock it. The end of the process
  // stops the wait before the limit.
  changed_.wait_for(lock, limit, [&] {
    const auto hit = std::find_if(trace_.begin(), trace_.end(), match);
    if (hit != trace_.end()) found = *hit;
    return found.has_value() || exited_;
  });
  if (!found) {  // the process may have written the line just before it ended
    const auto hit = std::find_if(trace_.begin(), trace_.end(), match);
    if (hit != trace_.end()) found = *hit;
  }
  return found;
}

std::optional<std::string> DriverProcess::waitForTrace(const std::string& line,
                                                       std::chrono::milliseconds limit) const {
  return waitForTrace([&](const std::string& text) { return text == line; }, limit);
}

bool DriverProcess::waitForExit(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // False means that the limit passed. A process that was never created has no exit event, so the
  // whole limit is waited out.
  return changed_.wait_for(lock, scaledLimit(limit), [this] { return exited_; });
}

bool DriverProcess::exited() const {
  std::lock_guard lock(mutex_);
  return exited_;
}

std::optional<DWORD> DriverProcess::exitCode() const {
  std::lock_guard lock(mutex_);
  return exitCode_;
}

// Empty unless an exception went unhandled, so it tells a crash from an ordinary exit with a
// non-zero code.
std::optional<DWORD> DriverProcess::crashCode() const {
  std::lock_guard lock(mutex_);
  return crashCode_;
}

// Looks at the whole system, so processes started by others are listed too. `program` is the bare
// file name, without a folder.
std::vector<DWORD> processesNamed(const char* program) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32 entry{};
  // Process32First fails unless dwSize is set.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (_stricmp(entry.szExeFile, program) == 0) found.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return found;
}

void endProcesses(const std::vector<DWORD>& ids) {
  for (DWORD id : ids)
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, static_cast<DWORD>(WAIT_LIMIT.count()));
      CloseHandle(process);
    }
}

}  // namespace pellix::systest
