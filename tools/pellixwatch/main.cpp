// pellixwatch.exe: the fleet watch. Run without a command it keeps the drivers of
// PELLIXWATCH.INI's devices running on this desktop, and logs them; the commands ask the
// watch that runs:
//   pellixwatch                 run the watch (one per desktop)
//   pellixwatch status [--json] each device's state; exit 1 when one does not serve
//   pellixwatch start N [--add] start device N and keep it running (--add: one outside
//                               Devices, until the watch ends)
//   pellixwatch stop N          close device N's driver and keep it closed
// Exit codes: 0 done, 1 a device does not serve (status) or the watch cannot run, 2 usage
// or settings, 3 no watch runs on this desktop.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "capture.h"
#include "config.h"
#include "fleet.h"
#include "run_mark.h"
#include "version.h"
#include "watch_link.h"
#include "watch_log.h"
#include "watch_window.h"

namespace pellix::tools {
namespace {

constexpr int EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_NO_WATCH = 3;
constexpr DWORD ASK_WAIT_MS = 10000;

constexpr char USAGE[] =
    "usage: pellixwatch                  run the fleet watch (settings in\n"
    "                                    %CC_ROOT%\\%CC_SYSTEM%\\config\\system\\PELLIXWATCH.INI)\n"
    "       pellixwatch status [--json]  each device's state; exit 1 when one does not serve\n"
    "       pellixwatch start N [--add]  start device N's driver and keep it running\n"
    "                                    (--add: a device outside Devices)\n"
    "       pellixwatch stop N           close device N's driver and keep it closed\n"
    "       pellixwatch --version\n"
    "exit codes: 0 done, 1 a device does not serve (status) or the watch cannot run,\n"
    "2 usage or settings, 3 no watch runs on this desktop\n";

DWORD g_mainThread = 0;

BOOL WINAPI onConsoleEvent(DWORD) {
  PostThreadMessageA(g_mainThread, WM_QUIT, QUIT_CONSOLE, 0);
  return TRUE;
}

std::string programFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of('\\'));
}

// One watch per desktop: the mutex is named after this session's desktop.
std::string instanceName() {
  char desktop[128] = "Default";
  GetUserObjectInformationA(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desktop,
                            sizeof desktop, nullptr);
  return std::string("Local\\PellixWatch-") + desktop;
}

// A second watch is refused; the log says so too (when the settings name it), as a task
// that starts the watch has no console to show stderr.
int refuseSecondWatch() {
  const char* why = "a fleet watch runs on this desktop already";
  std::fprintf(stderr, "pellixwatch: %s\n", why);
  WatchConfig config;
  std::string error;
  if (loadConfig(watchIniPath(), config, error)) {
    WatchLog log(config.logFolder + "\\pellixwatch.log", config.logMaxBytes);
    if (log.open(error))
      log.event(0, GetCurrentProcessId(), std::string("a second watch ends: ") + why);
  }
  return EXIT_FAILED;
}

int runWatch() {
  HANDLE instance = CreateMutexA(nullptr, TRUE, instanceName().c_str());
  if (instance == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return refuseSecondWatch();
  WatchConfig config;
  std::string error;
  const std::string iniPath = watchIniPath();
  if (!loadConfig(iniPath, config, error)) {
    std::fprintf(stderr, "pellixwatch: %s: %s\n", iniPath.c_str(), error.c_str());
    return EXIT_USAGE;
  }
  CreateDirectoryA(config.logFolder.c_str(), nullptr);  // the one folder the watch makes
  WatchLog log(config.logFolder + "\\pellixwatch.log", config.logMaxBytes);
  if (!log.open(error)) {
    std::fprintf(stderr, "pellixwatch: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  RunMark mark(config.logFolder + "\\pellixwatch.running");
  const std::string last = mark.begin();
  if (!last.empty()) log.event(0, GetCurrentProcessId(), last);
  log.event(0, GetCurrentProcessId(),
            "watch starts: devices " + formatDeviceList(config.devices) + ", settings " + iniPath);
  Fleet fleet(config, log, programFolder() + "\\pellix.exe");
  Capture capture(fleet, log);
  capture.start();
  HWND window = createWatchWindow(fleet, log);
  if (window == nullptr) {
    std::fprintf(stderr, "pellixwatch: cannot make its window\n");
    return EXIT_FAILED;
  }
  g_mainThread = GetCurrentThreadId();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  std::printf("pellixwatch: watching devices %s; log %s\n",
              formatDeviceList(config.devices).c_str(), log.path().c_str());
  std::fflush(stdout);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  const char* why = message.wParam == QUIT_CONSOLE ? "a console event (Ctrl-C, close, logoff)"
                    : message.wParam == QUIT_CLOSE ? "a WM_CLOSE to its window"
                                                   : "a quit message from another program";
  log.event(0, GetCurrentProcessId(), std::string("watch ends on ") + why + "; the drivers run on");
  mark.end();
  DestroyWindow(window);
  CloseHandle(instance);
  return EXIT_OK;
}

int ask(WatchRequest request, const std::string& argument) {
  auto answer = askWatch(request, argument, ASK_WAIT_MS);
  if (!answer) {
    std::fprintf(stderr, "pellixwatch: no fleet watch answers on this desktop\n");
    return EXIT_NO_WATCH;
  }
  std::fputs(answer->text.c_str(), answer->result == 2 ? stderr : stdout);
  return answer->result;
}

int usage(const char* message) {
  std::fprintf(stderr, "pellixwatch: %s\n%s", message, USAGE);
  return EXIT_USAGE;
}

}  // namespace
}  // namespace pellix::tools

int main(int argc, char** argv) {
  using namespace pellix::tools;
  if (argc == 1) return runWatch();
  const std::string command = argv[1];
  if (command == "--version") {
    printVersion("pellixwatch");
    return EXIT_OK;
  }
  if (command == "--help" || command == "-h") {
    std::fputs(USAGE, stdout);
    return EXIT_OK;
  }
  if (command == "status" && argc == 2) return ask(WATCH_STATUS, "");
  if (command == "status" && argc == 3 && std::strcmp(argv[2], "--json") == 0)
    return ask(WATCH_STATUS_JSON, "");
  if ((command == "start" || command == "stop") && argc == 3)
    return ask(command == "start" ? WATCH_START : WATCH_STOP, argv[2]);
  if (command == "start" && argc == 4 && std::strcmp(argv[3], "--add") == 0)
    return ask(WATCH_START, std::string(argv[2]) + " --add");
  return usage(("bad command line at '" + command + "'").c_str());
}
