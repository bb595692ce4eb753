// pellixctl's commands: their names, usage texts and what each does (commands.cpp).
#pragma once

#include <string>
#include <vector>

namespace pellix::tools {

enum ExitCode { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

using Arguments = std::vector<std::string>;  // the words after the command's name

struct CommandSpec {
  const char* name;
  const char* synopsis;  // "read DEV SLOT"
  const char* help;      // the rest of the command's --help text
  size_t minArguments;
  size_t maxArguments;
  int (*run)(const Arguments& arguments);
};

// All commands, in the order of the overall usage text.
const std::vector<CommandSpec>& commands();

// Prints "pellixctl NAME: MESSAGE" and the help hint on stderr; returns EXIT_USAGE.
int usageError(const char* name, const std::string& message);

}  // namespace pellix::tools
