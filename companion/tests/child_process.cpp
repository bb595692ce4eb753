// Starting, finding and ending the other processes of the companion tests.
#include "child_process.h"

#include <algorithm>
#include <cstdio>

#include "create_process.h"

namespace companion_test {
namespace {

// One job for all children, closed with the test process: Windows then ends them all.
HANDLE childJob() {
  // The job is made on the first call and the same handle is returned from then on. If its
  // creation fails, null is what stays cached, and start() then runs children outside any job.
  static HANDLE job = [] {
    HANDLE created = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (created != nullptr)
      SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return created;
  }();
  return job;
}

}  // namespace

std::string programFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  // The +1 keeps the separator, so "C:\t\a.exe" gives "C:\t\". With no separator, npos + 1 wraps
  // to 0 and the folder is empty.
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::string uniqueTitle(const char* stem) {
  static int counter = 0;
  char title[96];
  // The process id keeps test programs running side by side apart, and the counter separates calls
  // within one of them. Both stand at the end, so a stem must be short enough for the 96 bytes not
  // to cut them off.
  std::snprintf(title, sizeof title, "%s-%lu-%d", stem, GetCurrentProcessId(), ++counter);
  return title;
}

HWND waitForWindow(const char* windowClass, const std::string& title) {
  // Only the sleeps are counted, so this makes 10000 / 20 = 500 tries and may take somewhat longer
  // than the limit.
  for (DWORD waited = 0; waited < WAIT_LIMIT_MS; waited += 20) {
    HWND window = FindWindowA(windowClass, title.c_str());
    if (window != nullptr) return window;
    Sleep(20);
  }
  return nullptr;
}

bool waitUntilGone(HWND window) {
  for (DWORD waited = 0; waited < WAIT_LIMIT_MS; waited += 20) {
    if (!IsWindow(window)) return true;
    Sleep(20);
  }
  // One last look, because the window may have gone during the final sleep.
  return !IsWindow(window);
}

ChildProcess::~ChildProcess() { terminate(); }

bool ChildProcess::start(const std::string& program, const std::string& arguments,
                         const std::string& output) {
  // The quotes keep a folder with spaces together as the program's name, since no separate
  // application name is passed.
  std::string commandLine(1, '"');
  commandLine.append(programFolder()).append(program).append("\" ").append(arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!output.empty()) {
    // The TRUE makes the handle inheritable; without it the child could not write to the file
    // through its standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    file = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
  }
  // The child starts suspended so that it is in the job before it runs any code. Handles are
  // inherited only when there is an output file to pass on.
  BOOL started = pellix::systest::createProcessRetrying(
      nullptr, commandLine.data(), nullptr, nullptr, file != INVALID_HANDLE_VALUE, CREATE_SUSPENDED,
      nullptr, nullptr, &startup, &info_);
  // The child holds its own inherited copy, so this one is closed whether or not the start
  // succeeded.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!started) return false;
  if (childJob() != nullptr) AssignProcessToJobObject(childJob(), info_.hProcess);
  ResumeThread(info_.hThread);
  return true;
}

std::optional<DWORD> ChildProcess::waitForExit(DWORD limitMs) {
  if (info_.hProcess == nullptr) return std::nullopt;
  // A timeout leaves the process running and the handles open, so the caller can wait again or
  // terminate it.
  if (WaitForSingleObject(info_.hProcess, limitMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

std::optional<DWORD> ChildProcess::waitForExitPumping(DWORD limitMs) {
  if (info_.hProcess == nullptr) return std::nullopt;
  HANDLE process = info_.hProcess;
  if (!pumpUntil([process] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, limitMs))
    return std::nullopt;
  // The process has already ended here, so a zero limit is enough to collect its code.
  return waitForExit(0);
}

void ChildProcess::terminate() {
  if (info_.hProcess == nullptr) return;
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    // Termination is only requested by this call, hence the bounded wait before the handles are
    // closed.
    TerminateProcess(info_.hProcess, 99);
    WaitForSingleObject(info_.hProcess, WAIT_LIMIT_MS);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
  // Clearing the handles makes a second call do nothing, which the destructor relies on after an
  // explicit terminate().
  info_ = {};
}

bool pumpUntil(const std::function<bool()>& done, DWORD limitMs) {
  ULONGLONG end = GetTickCount64() + limitMs;
  // The condition is tested before the clock, so even a limit of 0 checks it once.
  while (!done()) {
    ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    // A condition such as a process's end brings no message, so the wait is capped at 20 ms; with
    // 7 ms left it is 7.
    MsgWaitForMultipleObjects(0, nullptr, FALSE,
                              static_cast<DWORD>(std::min<ULONGLONG>(end - now, 20)), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  return true;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  size_t start = 0;
  // A line counts once its newline is there: "a\r\nb" yields just "a". Blank lines are kept.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::optional<DWORD> runToEnd(const std::string& program, const std::string& arguments) {
  ChildProcess child;
  // A failed start also gives nothing. On a timeout, the child's destructor ends the process on
  // return.
  if (!child.start(program, arguments)) return std::nullopt;
  return child.waitForExit();
}

}  // namespace companion_test
