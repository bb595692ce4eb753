// tolm-sim's one process-wide record, and the parts that work on it.
#pragma once

#include <windows.h>

#include <map>

#include "envelope.h"
#include "options.h"

namespace pellix::tools {

constexpr const char* TOLM_SIM_CLASS = "TolmSim";
constexpr const char* TOLM_SIM_CLIENT_CLASS = "TolmSimClient";

// As in every tool of ours: 0 done, 1 failed, 2 a bad command line; and 3 timed out.
enum ExitCode { EXIT_DONE = 0, EXIT_COMMAND_FAILED = 1, EXIT_USAGE = 2, EXIT_TIMED_OUT = 3 };

struct Sim {
  Options options;
  HWND window = nullptr;
  ReplyStore replies;              // the last reply envelope to one of our sends
  std::map<int, HWND> registered;  // device -> driver window, from accepted registrations
  ULONGLONG deadline = 0;          // GetTickCount64 at which we give up
  ULONGLONG lastMessage = 0;       // GetTickCount64 of the last message we printed
  size_t nextCommand = 0;          // Tolm role: the next command to run
  ULONGLONG notBefore = 0;         // Tolm role: the end of a running sleep
  bool runningCommand = false;
  int exitCode = EXIT_DONE;
};

extern Sim sim;

// The window procedure of both roles (tolm_role.cpp).
LRESULT CALLBACK simWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Ends the message loop with `code` after printing "exit reason=...".
LRESULT finish(int code, const char* reason);

// Runs one command against `driver` (null: not found), printing its line (commands.cpp).
bool runCommand(const Command& command, HWND driver);

}  // namespace pellix::tools
