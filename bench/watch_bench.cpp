// pellix_watch_bench.exe: what the fleet watch (pellixwatch.exe) costs and gains, against a
// tolm-sim playing Tolm, under Wine or Windows. Three cases:
//   start   from the watch's start to all 16 devices serving (registered: each driver
//           answers its mode non-zero), for StartAtOnce 1, 4 and 16, against the storm by
//           hand: 16 drivers started at once by the bench, to the same point;
//   restart from a driver's death (TerminateProcess) to its successor serving, over 20
//           kills spread over the 16 devices (the watch's default back-off of 1 s included);
//   cost    the watch's CPU time and memory over a fleet of 16 under traffic (a tolm-sim
//           client polling every device in turn) for --seconds (default 60).
// Prints one line per figure; every wait is bounded and a case that cannot finish says so.
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_window.h"
#include "messaging/messages.h"

namespace {

constexpr int DEVICES = 16;
constexpr ULONGLONG SERVE_LIMIT_MS = 120000;

// Kill-on-close job that start() puts each launched process into. Closing its last handle ends
// whatever still runs in it, so processes are not left behind even when the bench itself dies
// halfway.
HANDLE g_job = nullptr;
std::string g_folder;  // the bench's own folder, where the programs are
std::string g_root;

// Milliseconds on the performance counter, whose zero point is arbitrary: use only differences
// between two calls. The printed figures come from here, while the deadlines use the coarser
// GetTickCount64.
double nowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Runs a program from g_folder without a console window. The child inherits the bench's
// environment, so main sets CC_ROOT and CC_SYSTEM before the first call. The caller owns the
// returned process handle and gives it to end(); a failed launch returns null, which end()
// accepts.
HANDLE start(const std::string& program, const std::string& arguments, DWORD* processId = nullptr) {
  std::string commandLine = "\"" + g_folder + "\\" + program + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, g_folder.c_str(), &startup, &created))
    return nullptr;
  AssignProcessToJobObject(g_job, created.hProcess);
  CloseHandle(created.hThread);
  if (processId != nullptr) *processId = created.dwProcessId;
  return created.hProcess;
}

// Kills the process if it still runs, waits up to 10 s for it to be gone, then closes and nulls
// the handle, so a second call does nothing. On a process that has already exited this merely
// releases the handle.
void end(HANDLE& process) {
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  process = nullptr;
}

// The device's driver window when it answers a non-zero mode (registered), else null.
HWND serving(int device) {
  HWND window = pellix::tools::findDriverWindowByTitle(device);
  DWORD_PTR mode = 0;
  // A window alone does not prove registration, so the mode is asked for. The 500 ms timeout keeps
  // a stuck driver from blocking the bench; no answer counts as not serving.
  if (window == nullptr ||
      !SendMessageTimeoutA(window, MSG_GET_MODE, 0, 0, SMTO_ABORTIFHUNG, 500, &mode) || mode == 0)
    return nullptr;
  return window;
}

// Polls the devices in rounds until each has been seen serving once; a device seen is not asked
// again, so a later death goes unnoticed here. The limit is checked between rounds, so 16 drivers
// that each use up their 500 ms can overrun it by about 8 s.
bool waitAllServing(ULONGLONG limitMs) {
  const ULONGLONG until = GetTickCount64() + limitMs;
  // One extra element, because devices are numbered from 1 and index 0 stays unused.
  std::vector<bool> done(DEVICES + 1, false);
  int left = DEVICES;
  while (left > 0 && GetTickCount64() < until) {
    for (int device = 1; device <= DEVICES; ++device)
      if (!done[device] && serving(device) != nullptr) {
        done[device] = true;
        --left;
      }
    if (left > 0) Sleep(5);
  }
  return left == 0;
}

// Closes every driver of the fleet and waits until none is left.
void closeAll() {
  for (int device = 1; device <= DEVICES; ++device)
    if (HWND window = pellix::tools::findDriverWindowByTitle(device))
      PostMessageA(window, MSG_CLOSE_DRIVER, 0, 0);
  // Bounded wait: after 30 s it goes on even if some driver window is still there.
  const ULONGLONG until = GetTickCount64() + 30000;
  for (;;) {
    bool any = false;
    for (int device = 1; device <= DEVICES; ++device)
      any = any || pellix::tools::findDriverWindowByTitle(device) != nullptr;
    if (!any || GetTickCount64() > until) break;
    Sleep(20);
  }
  // A window disappears before its process has finished exiting, so the drivers get a moment more
  // before the next measurement.
  Sleep(300);
}

// Replaces the whole settings file, so nothing of the previous case's `extra` remains. The callers
// write it before they start the watch, and the folder must already have been made by main.
void writeSettings(const std::string& extra) {
  const std::string path = g_root + "\\s1\\config\\system\\PELLIXWATCH.INI";
  const std::string text = "[Watch]\r\nDevices=1-16\r\n" + extra;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Takes a copy, so the caller's order is kept. An even count gives the upper of the two middle
// values: with 20 times, index 10, the 11th smallest. An empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void startCase(int runs) {
  for (int run = 1; run <= runs; ++run) {
    std::vector<HANDLE> drivers;
    // Taken before the first launch, so the cost of creating the 16 processes is part of the
    // figure.
    const double began = nowMs();
    for (int device = 1; device <= DEVICES; ++device)
      drivers.push_back(start("pellix.exe", std::to_string(device)));
    const bool all = waitAllServing(SERVE_LIMIT_MS);
    std::printf("start: storm by hand, 16 at once: %.0f ms%s\n", nowMs() - began,
                all ? "" : " (not all served)");
    closeAll();
    // The drivers were asked to close just above; this releases their handles and kills any that
    // stayed.
    for (HANDLE& driver : drivers) end(driver);
    for (int atOnce : {1, 4, 16}) {
      writeSettings("StartAtOnce=" + std::to_string(atOnce) + "\r\n");
      const double from = nowMs();
      HANDLE watch = start("pellixwatch.exe", "");
      const bool served = waitAllServing(SERVE_LIMIT_MS);
      std::printf("start: pellixwatch, StartAtOnce=%d: %.0f ms%s\n", atOnce, nowMs() - from,
                  served ? "" : " (not all served)");
      // The watch goes first: it replaces drivers that die, so closing the fleet under a running
      // watch would bring drivers back.
      end(watch);
      closeAll();
    }
    std::fflush(stdout);
  }
}

void restartCase(int kills) {
  writeSettings("StartAtOnce=4\r\n");
  HANDLE watch = start("pellixwatch.exe", "");
  if (!waitAllServing(SERVE_LIMIT_MS)) std::printf("restart: the fleet did not come up\n");
  std::vector<double> times;
  for (int kill = 0; kill < kills; ++kill) {
    // Goes round the devices: kills 0 to 15 hit devices 1 to 16 and kill 16 returns to device 1,
    // so 20 kills hit devices 1 to 4 twice.
    const int device = 1 + kill % DEVICES;
    HWND window = serving(device);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE victim = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    // Also reached when the device was not serving: a null window leaves processId at 0, which
    // cannot be opened. Such a kill is skipped and is missing from the printed count.
    if (victim == nullptr) continue;
    const double killed = nowMs();
    TerminateProcess(victim, 1);
    WaitForSingleObject(victim, 10000);
    CloseHandle(victim);
    const ULONGLONG until = GetTickCount64() + SERVE_LIMIT_MS;
    HWND successor = nullptr;
    while (GetTickCount64() < until) {
      successor = serving(device);
      // The comparison with the old window keeps the victim from being taken for its own
      // successor.
      if (successor != nullptr && successor != window) break;
      Sleep(5);
    }
    times.push_back(nowMs() - killed);
  }
  std::printf("restart: death to successor serving over %zu kills: median %.0f ms, worst %.0f ms\n",
              times.size(), median(times),
              times.empty() ? 0 : *std::max_element(times.begin(), times.end()));
  end(watch);
  closeAll();
  std::fflush(stdout);
}

// Kernel plus user time of one process since it started, summed over its threads. The drivers'
// time is not in it, as they are processes of their own.
double cpuSeconds(HANDLE process) {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(process, &created, &ended, &kernel, &user);
  const auto seconds = [](const FILETIME& t) {
    // A FILETIME counts units of 100 ns in two 32-bit halves: high 0 and low 25,000,000 give 2.5
    // s.
    return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}

void costCase(int seconds) {
  writeSettings("StartAtOnce=4\r\n");
  HANDLE watch = start("pellixwatch.exe", "");
  if (!waitAllServing(SERVE_LIMIT_MS)) std::printf("cost: the fleet did not come up\n");
  // The EX form is needed for PrivateUsage; the size passed along tells the call which structure
  // it fills. The first reading comes after the fleet is up, so the start-up cost stays out of the
  // difference.
  PROCESS_MEMORY_COUNTERS_EX before{};
  GetProcessMemoryInfo(watch, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&before), sizeof before);
  const double cpuBefore = cpuSeconds(watch);
  const double began = nowMs();
  long polls = 0;
  while (nowMs() - began < seconds * 1000.0) {
    // One client run: every device polls 16 slots (16 revertives each, all traced by none).
    std::string commands = "--timeout 60";
    // Builds one command line for the whole fleet; device 3, for example, adds: send 3 "IP 3 1 16
    // 0".
    for (int device = 1; device <= DEVICES; ++device)
      commands +=
          " send " + std::to_string(device) + " \"IP " + std::to_string(device) + " 1 16 0\"";
    HANDLE client = start("tolm-sim.exe", commands);
    // Client runs follow one another without overlap. One still running after 60 s is killed by
    // end().
    WaitForSingleObject(client, 60000);
    end(client);
    polls += DEVICES;
  }
  // The loop checks the time between client runs, so it can last longer than asked; the CPU share
  // is taken over the real duration. For example, 0.3 s of CPU over 60 s prints as 0.50 %.
  const double elapsed = (nowMs() - began) / 1000.0;
  const double cpu = cpuSeconds(watch) - cpuBefore;
  PROCESS_MEMORY_COUNTERS_EX after{};
  GetProcessMemoryInfo(watch, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&after), sizeof after);
  std::printf(
      "cost: %.0f s, %ld polls of 16 slots: watch CPU %.2f s (%.2f %% of one core); private "
      "bytes %.0f KiB -> %.0f KiB, working set %.0f KiB -> %.0f KiB\n",
      elapsed, polls, cpu, 100.0 * cpu / elapsed, before.PrivateUsage / 1024.0,
      after.PrivateUsage / 1024.0, before.WorkingSetSize / 1024.0, after.WorkingSetSize / 1024.0);
  end(watch);
  closeAll();
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, runs = 1, kills = 20;
  std::string only;
  // Options come as name and value pairs. Unknown names are passed over with their value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (name == "--runs") runs = std::atoi(argv[i + 1]);
    if (name == "--kills") kills = std::atoi(argv[i + 1]);
    if (name == "--only") only = argv[i + 1];
  }
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  g_folder = path;
  // Cuts the program's file name and the backslash before it, leaving the folder from which
  // start() launches the others.
  g_folder.resize(g_folder.find_last_of('\\'));
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  // The process id gives each running bench a root of its own. GetTempPathA's result already ends
  // in a backslash.
  g_root = std::string(temp) + "pellix-watch-bench-" + std::to_string(GetCurrentProcessId());
  // Parents come before children, because CreateDirectoryA makes just the last level of a path.
  for (const char* folder : {"", "\\s1", "\\s1\\config", "\\s1\\config\\system", "\\s1\\data"})
    CreateDirectoryA((g_root + folder).c_str(), nullptr);
  SetEnvironmentVariableA("CC_ROOT", g_root.c_str());
  SetEnvironmentVariableA("CC_SYSTEM", "s1");
  g_job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  HANDLE tolm = start("tolm-sim.exe", "--serve --timeout 0");
  Sleep(1000);
  if (only.empty() || only == "start") startCase(runs);
  if (only.empty() || only == "restart") restartCase(kills);
  if (only.empty() || only == "cost") costCase(seconds);
  end(tolm);
  CloseHandle(g_job);
  return 0;
}
