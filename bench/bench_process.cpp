// Processes, CC_ROOT and memory figures of a bench run (see bench_process.h).
#include "bench_process.h"

#include <psapi.h>

#include <cstdio>
#include <cstring>

#include "bench_envelope.h"
#include "create_process.h"

namespace pellix::bench {

// Starts the bench's programs, waits for them and measures them through Win32 handles. Program
// paths are built from the bench's own folder, and a started process is put into the caller's Job,
// whose closing kills whatever still runs in it. A suspended start hands its handles to a Child,
// which resume() sets going and finish() closes; runToEnd keeps its handles to itself and gives
// back only a time. Memory figures come from the system counters first, with slower counts where a
// counter reads 0. BenchRoot makes its folder tree on construction and deletes it on destruction.
std::string programFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of("\\/"));
}

Job::Job() {
  job_ = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The system applies this when the job's last handle closes, so the children go even when the
  // bench dies before ~Job runs.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

Job::~Job() {
  if (job_) CloseHandle(job_);
}

void Child::resume() {
  if (thread) ResumeThread(thread);
}

// A null process handle means there is nothing to do, so a Child from a failed start is accepted,
// and the reset to Child{} at the end makes a second call return at once. A process that has to be
// killed can take up to 5 s beyond `limitMs`.
void Child::finish(DWORD limitMs) {
  if (!process) return;
  if (WaitForSingleObject(process, limitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    // TerminateProcess only sets the end going; this wait lets it complete before the handles are
    // closed.
    WaitForSingleObject(process, 5000);
  }
  CloseHandle(process);
  if (thread) CloseHandle(thread);
  *this = Child{};
}

namespace {

// The inherited environment with `overrides` set (names compared without case), as a
// CreateProcessA block: NAME=value\0 ... \0.
std::string environmentBlock(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::string block;
  char* inherited = GetEnvironmentStringsA();
  for (const char* entry = inherited; *entry; entry += std::strlen(entry) + 1) {
    bool replaced = false;
    // The '=' test keeps an override from hitting a longer name: CC_ROOT replaces an inherited
    // cc_root=x but leaves CC_ROOT2=x, where character 7 is '2'. That index is within the entry,
    // because the name.size() characters before it matched.
    for (const auto& [name, value] : overrides)
      replaced |= _strnicmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
    if (!replaced) block.append(entry).push_back('\0');
  }
  FreeEnvironmentStringsA(inherited);
  for (const auto& [name, value] : overrides) block.append(name + "=" + value).push_back('\0');
  // The block ends with an empty entry, so one more NUL follows the last variable's own.
  block.push_back('\0');
  return block;
}

}  // namespace

Child startSuspended(Job& job, const std::string& program, const std::string& arguments,
                     const std::vector<std::pair<std::string, std::string>>& environment,
                     const std::string& folder) {
  const std::string path = programFolder() + "\\" + program;
  // The quotes keep a folder with spaces in one argument; the string is not const because
  // CreateProcess takes a writable command line.
  std::string commandLine = "\"" + path + "\" " + arguments;
  std::string block = environmentBlock(environment);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!systest::createProcessRetrying(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                      CREATE_SUSPENDED,
                                      environment.empty() ? nullptr : block.data(),
                                      folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return {};
  // The main thread has not run yet, so the program cannot have started a process of its own
  // outside the job.
  AssignProcessToJobObject(job.handle(), info.hProcess);
  return {info.hProcess, info.hThread, info.dwProcessId};
}

double runToEnd(Job& job, const std::string& program, const std::string& arguments,
                const std::string& outputPath, DWORD limitMs) {
  const std::string path = programFolder() + "\\" + program;
  std::string commandLine = "\"" + path + "\" " + arguments;
  // The child can write to the file only if the handle is inheritable (TRUE here) and the process
  // is created with handle inheritance on.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION info{};
  // Taken before the creation, so the result includes the cost of creating the process.
  const double start = secondsNow();
  const BOOL created =
      systest::createProcessRetrying(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, nullptr, &startup, &info);
  // The child holds its own inherited copy; closing ours before the check covers the failed start
  // as well.
  CloseHandle(out);
  if (!created) return -1;
  AssignProcessToJobObject(job.handle(), info.hProcess);
  const bool ended = WaitForSingleObject(info.hProcess, limitMs) == WAIT_OBJECT_0;
  const double seconds = secondsNow() - start;
  DWORD code = 1;
  if (!ended) TerminateProcess(info.hProcess, 1);
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return ended && code == 0 ? seconds : -1;
}

HWND findReceiver(const std::string& tag, DWORD limitMs) {
  const std::string title = std::string("PellixBenchReceiver ") + tag;
  const ULONGLONG until = GetTickCount64() + limitMs;
  // The window is looked for before the time is checked, so even a limit of 0 gets one try.
  do {
    if (HWND window = FindWindowA("PellixBenchReceiver", title.c_str())) return window;
    Sleep(5);
  } while (GetTickCount64() < until);
  return nullptr;
}

BenchRoot::BenchRoot() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  char name[64];
  std::snprintf(name, sizeof name, "pellix-bench-%lu", GetCurrentProcessId());
  root_ = std::string(temp) + name;
  // CreateDirectoryA makes one level per call, so each parent has to come before its children.
  CreateDirectoryA(root_.c_str(), nullptr);
  CreateDirectoryA((root_ + "\\studio1").c_str(), nullptr);
  CreateDirectoryA((root_ + "\\studio1\\config").c_str(), nullptr);
  CreateDirectoryA((root_ + "\\studio1\\config\\system").c_str(), nullptr);
  CreateDirectoryA((root_ + "\\studio1\\data").c_str(), nullptr);
}

namespace {
// Works depth first, because RemoveDirectoryA removes only an empty folder.
void removeTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      // "." and ".." are listed in the folder itself; following them would recurse without end or
      // climb out of the tree.
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        removeTree(path);
      else
        DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    // An open search keeps the folder in use, so it is closed before the folder is removed.
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}
}  // namespace

BenchRoot::~BenchRoot() { removeTree(root_); }

std::string BenchRoot::dataFile(const std::string& name) const {
  return root_ + "\\studio1\\data\\" + name;
}

std::string BenchRoot::configFile(const std::string& name) const {
  return root_ + "\\studio1\\config\\system\\" + name;
}

// Device 7 gives dev_007.ini among the configuration files and DEV_007.DAT and DEV_007.LCK among
// the data files. A file that does not exist is no error, as the results are ignored.
void BenchRoot::forgetDevice(int device) const {
  char name[32];
  std::snprintf(name, sizeof name, "dev_%03d.ini", device);
  DeleteFileA(configFile(name).c_str());
  std::snprintf(name, sizeof name, "DEV_%03d.DAT", device);
  DeleteFileA(dataFile(name).c_str());
  std::snprintf(name, sizeof name, "DEV_%03d.LCK", device);
  DeleteFileA(dataFile(name).c_str());
}

namespace {

// Committed private memory of `process`, summed over its regions: what Windows calls its
// private bytes. Wine's counters leave that figure (and the handle count) at 0 for another
// process, so both are taken the long way.
double privateKiB(HANDLE process) {
  double bytes = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* at = nullptr;
  // Each call describes the region that holds `at`; past the last address of the process it
  // returns 0, which ends the loop.
  while (VirtualQueryEx(process, at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
      bytes += static_cast<double>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // Stops when the address no longer advances, as when the end of the last region wraps round to
    // 0.
    if (next <= at) break;
    at = next;
  }
  return bytes / 1024.0;
}

// The layout of SystemProcessInformation (5) up to the handle count.
struct ProcessEntry {
  // Bytes from this entry to the next, 0 in the last one; entries vary in length, so they cannot
  // be indexed as an array.
  ULONG nextOffset;
  ULONG threads;
  BYTE reserved1[48];
  USHORT nameLength, nameMaximum;
  PWSTR name;
  LONG basePriority;
  HANDLE processId;
  HANDLE parentId;
  ULONG handleCount;
};

unsigned long handleCount(DWORD processId) {
  using Query = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::vector<unsigned char> buffer(1 << 20);
  ULONG needed = 0;
  // A status other than 0, such as for a list larger than the 1 MiB buffer, gives 0 handles rather
  // than a partial count.
  if (query(5, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) != 0) return 0;
  for (std::size_t at = 0;;) {
    const auto* entry = reinterpret_cast<const ProcessEntry*>(buffer.data() + at);
    if (reinterpret_cast<UINT_PTR>(entry->processId) == processId) return entry->handleCount;
    if (entry->nextOffset == 0) return 0;
    at += entry->nextOffset;
  }
}

}  // namespace

MemoryFigures memoryOf(HANDLE process) {
  MemoryFigures figures;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    figures.peakWorkingSetKiB = static_cast<double>(counters.PeakWorkingSetSize) / 1024.0;
    figures.workingSetKiB = static_cast<double>(counters.WorkingSetSize) / 1024.0;
    figures.privateKiB = static_cast<double>(counters.PrivateUsage) / 1024.0;
  }
  // Also covers a failed GetProcessMemoryInfo: the working set figures then stay 0, but the
  // private bytes are still counted region by region.
  if (figures.privateKiB == 0) figures.privateKiB = privateKiB(process);
  DWORD handles = 0;
  if (GetProcessHandleCount(process, &handles)) figures.handles = handles;
  if (figures.handles == 0) figures.handles = handleCount(GetProcessId(process));
  figures.userObjects = GetGuiResources(process, GR_USEROBJECTS);
  figures.gdiObjects = GetGuiResources(process, GR_GDIOBJECTS);
  return figures;
}

}  // namespace pellix::bench
