// pellixctl's commands: their names, usage texts and what each does (commands.cpp and the
// files named there).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pellix::tools {

enum ExitCode { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

using Arguments = std::vector<std::string>;  // the words after the command's name

// A command's words and options, as main.cpp split them.
struct Invocation {
  Arguments words;                             // the words that are not options
  std::map<std::string, std::string> options;  // "--all" -> "", "--file" -> its value
  bool has(const char* name) const { return options.count(name) != 0; }
};

// One entry of the command table: a command's name, usage, arguments, options and handler.
struct CommandEntry {
  const char* name;
  const char* synopsis;  // "read DEV SLOT"
  const char* help;      // the rest of the command's --help text
  size_t minArguments;
  size_t maxArguments;
  // The options it takes, blank-separated; a name that ends in "=" takes a value:
  // "--all", "--file= --max-size=".
  const char* options;
  int (*run)(const Invocation& invocation);
};

// All commands, in the order of the overall usage text.
const std::vector<CommandEntry>& commands();

// Prints "pellixctl NAME: MESSAGE" and the help hint on stderr; returns EXIT_USAGE.
int usageError(const char* name, const std::string& message);
// Prints "pellixctl: MESSAGE" on stderr; returns EXIT_FAILED.
int failure(const std::string& message);
// Prints "pellixctl: warning: MESSAGE" on stderr: the command goes on.
void warning(const std::string& message);

// The commands of other files.
int runRestore(const Invocation& invocation);
// A restore of device `dev` from the dump at `path` ("-": stdin); `all` writes every slot,
// `otherDeviceOk` takes a dump whose header names another device, `edited` one whose checksum
// fails (edited on purpose).
int restoreFrom(long dev, const std::string& path, bool all, bool otherDeviceOk, bool edited);
int runBackup(const Invocation& invocation);
int runRestoreBackup(const Invocation& invocation);
int runFileDump(const Invocation& invocation);
int runFileStat(const Invocation& invocation);
int runList(const Invocation& invocation);
int runTrace(const Invocation& invocation);

}  // namespace pellix::tools
