// tolm-sim.exe: plays Tolm for development, demos and tests, or sends commands to a driver
// as a one-shot client (usage in options.cpp; printed lines in tolm_role.cpp and
// commands.cpp; replay files in replay.cpp). A console program with one window and a
// message loop; it never runs longer than --timeout.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "driver_window.h"
#include "output.h"
#include "record.h"
#include "sim.h"
#include "version.h"

namespace pellix::tools {

Sim sim;

namespace {

// Tolm: a hidden top-level window, which the locate broadcast and the fallback reach.
// Client: a message-only window, which neither reaches, so a starting driver cannot take it
// for Tolm.
HWND createWindow(bool tolm) {
  const char* className = tolm ? TOLM_SIM_CLASS : TOLM_SIM_CLIENT_CLASS;
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = simWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = className;
  if (!RegisterClassA(&windowClass)) return nullptr;
  return CreateWindowExA(0, className, "Tolm Simulator", WS_OVERLAPPED, 0, 0, 0, 0,
                         tolm ? nullptr : HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
}

int runMessageLoop() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return sim.exitCode;
}

// Waits `ms` while answering messages, bounded by the deadline.
void pumpFor(ULONGLONG ms) {
  ULONGLONG end = std::min(GetTickCount64() + ms, sim.deadline);
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}

bool timedOut() {
  if (GetTickCount64() < sim.deadline) return false;
  printLine("exit reason=timeout code=%d", EXIT_TIMED_OUT);
  return true;
}

int runClient() {
  for (const Command& command : sim.options.commands) {
    if (timedOut()) return EXIT_TIMED_OUT;
    if (command.kind == CommandKind::Sleep) {
      pumpFor(static_cast<ULONGLONG>(command.numbers[0]));
    } else if (!runCommand(command, findDriverWindow(command.device))) {
      return EXIT_COMMAND_FAILED;
    }
  }
  // A last command cut short by the deadline (a sleep past it) did not run its course.
  return timedOut() ? EXIT_TIMED_OUT : EXIT_DONE;
}

// Its lines report what it does, except for --help and --version, which are what was asked.
OutputRole g_role = OutputRole::Report;

int run(int argc, char** argv) {
  std::string error;
  if (!parseOptions(argc, argv, sim.options, error)) {
    if (error.empty()) {
      g_role = OutputRole::Product;
      writeOutput(USAGE);
    }
    else
      std::fputs(("tolm-sim: " + error + "\n(--help for usage)\n").c_str(), stderr);
    return error.empty() ? EXIT_DONE : EXIT_USAGE;
  }
  if (sim.options.showVersion) {
    g_role = OutputRole::Product;
    writeOutput(versionLine("tolm-sim"));
    return EXIT_DONE;
  }
  if (!sim.options.recordPath.empty() && !startRecord(sim.options.recordPath)) {
    std::fprintf(stderr, "tolm-sim: cannot write the record file '%s'\n",
                 sim.options.recordPath.c_str());
    return EXIT_COMMAND_FAILED;
  }
  ULONGLONG start = GetTickCount64();
  sim.deadline =
      sim.options.timeoutSeconds == 0 ? ~0ull : start + 1000ull * sim.options.timeoutSeconds;
  sim.lastMessage = start;
  bool tolm = playsTolm(sim.options);
  sim.window = createWindow(tolm);
  if (sim.window == nullptr) {
    std::fputs("tolm-sim: cannot create a window\n", stderr);
    return EXIT_COMMAND_FAILED;
  }
  int code = EXIT_DONE;
  if (tolm) {
    printLine("ready wnd=%s reference=%d register-result=%d", windowText(sim.window).c_str(),
              sim.options.reference, sim.options.registerResult);
    code = runMessageLoop();
  } else {
    code = runClient();
  }
  DestroyWindow(sim.window);
  return code;
}

}  // namespace
}  // namespace pellix::tools

int main(int argc, char** argv) {
  // Its lines report what it did; a missing or failing stdout does not stop it, and its end
  // says what did not go out, to stdout or to the record file.
  const int code = pellix::tools::run(argc, argv);
  return pellix::tools::finishOutput("tolm-sim", code, pellix::tools::g_role);
}
