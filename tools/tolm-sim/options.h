// tolm-sim's command line and scripts: options, and the commands it runs (usage text in
// options.cpp).
#pragma once

#include <string>
#include <vector>

namespace pellix::tools {

enum class CommandKind { Send, Ns, Range, Close, Raw, Envelope, Sleep };

struct Command {
  CommandKind kind = CommandKind::Sleep;
  int device = 0;
  long numbers[3] =
      {};  // range: first, last; raw: msg, wparam, lparam; envelope: msg, wparam; sleep: ms
  std::string text;  // send, ns, envelope
};

struct Options {
  int reference = 1234;
  int registerResult = 0;
  bool silentLocate = false;
  bool fallbackOnly = false;
  bool exitOnDeregister = false;
  bool serve = false;             // play Tolm even when commands are given
  unsigned timeoutSeconds = 600;  // never run longer
  unsigned quietMs = 0;           // 0: off; else end after that long without a message
  std::vector<Command> commands;
};

// Fills `options` from argv; false with `error` set on a bad command line or script.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
// Whether tolm-sim plays Tolm (otherwise it is a one-shot client).
inline bool playsTolm(const Options& options) { return options.serve || options.commands.empty(); }
extern const char* const USAGE;

}  // namespace pellix::tools
