// tolm-sim's command line and scripts: options, and the commands it runs (usage text in
// options.cpp).
#pragma once

#include <string>
#include <vector>

namespace pellix::tools {

enum class CommandKind { Send, Ns, Range, Close, Raw, Envelope, Sleep, Replay };

struct Command {
  CommandKind kind = CommandKind::Sleep;
  int device = 0;
  // range: first, last; raw: msg, wparam, lparam; envelope: msg, wparam; sleep: ms;
  // replay: the line number in the replay file
  long numbers[3] = {};
  std::string text;  // send, ns, envelope, replay
};

// How long a replay waits at most between two commands, unless an option says otherwise.
constexpr unsigned REPLAY_MAX_GAP_MS = 5000;

struct Options {
  int reference = 1234;
  int registerResult = 0;
  bool silentLocate = false;
  bool fallbackOnly = false;
  bool exitOnDeregister = false;
  bool serve = false;             // play Tolm even when commands are given
  bool allowReregister = false;   // accept a registration of a device that is registered
  bool showVersion = false;       // --version
  unsigned timeoutSeconds = 600;  // never run longer; 0: no limit (the default with --serve)
  unsigned quietMs = 0;           // 0: off; else end after that long without a message
  std::string recordPath;         // every printed line also goes here, time-stamped
  std::string replayPath;         // commands to send again (replay.cpp)
  int replayDevice = -1;          // the device they go to
  unsigned replayMaxGapMs = REPLAY_MAX_GAP_MS;  // 0: back to back
  std::vector<Command> commands;                // a replay's commands first
};

// Fills `options` from argv; false with `error` set on a bad command line or script.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
// Reads the replay file `path` into commands for `device`: one replay command per line that
// is sent, with sleeps for the recorded gaps (each at most `maxGapMs`). False with `error`
// set, naming the line, when the file cannot be read or a line is malformed.
bool readReplay(const std::string& path, int device, unsigned maxGapMs,
                std::vector<Command>& commands, std::string& error);
// Whether tolm-sim plays Tolm (otherwise it is a one-shot client).
inline bool playsTolm(const Options& options) {
  return options.serve || (options.commands.empty() && options.replayPath.empty());
}
extern const char* const USAGE;

}  // namespace pellix::tools
