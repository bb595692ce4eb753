// pellixctl.exe: a console client for scripts, operators and engineers. It sends one
// command to the driver of a device, prints the result on stdout and exits:
//   pellixctl write 5 12 "Studio 1"      pellixctl read 5 12      pellixctl dump 5 1 20
// A dump can be written back with restore; file-dump and file-stat read a data file
// themselves, without a driver:
//   pellixctl restore 5 dev5.txt         pellixctl file-stat DEV_005.DAT
// Exit codes: 0 done; 1 refused or failed (no driver serves the device, it did not answer,
// or its answer says it failed), with the reason on stderr; 2 a bad command line.
// Input and output are bytes: stdin as it comes, stdout and stderr with a line feed ending
// each line.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace pellix::tools {
namespace {

void printUsage() {
  std::string text =
      "usage: pellixctl COMMAND ARGUMENTS...\n"
      "       pellixctl COMMAND --help\n"
      "Talks to the Pellix driver that serves device DEV, found through trelmolib's table\n"
      "or by its window title. Every send gives up after 10 seconds. file-dump and\n"
      "file-stat read a data file (DEV_NNN.DAT) themselves and need no driver; restore\n"
      "writes back what dump or file-dump printed.\n"
      "\n"
      "commands:\n";
  for (const CommandSpec& command : commands()) text += "  " + std::string(command.synopsis) + "\n";
  text +=
      "\n"
      "exit codes: 0 done, 1 refused or failed (reason on stderr), 2 bad command line\n";
  std::fputs(text.c_str(), stdout);
}

void printCommandHelp(const CommandSpec& command) {
  std::printf("usage: pellixctl %s\n%s", command.synopsis, command.help);
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("pellixctl: no command given\n(pellixctl --help for usage)\n", stderr);
    return EXIT_USAGE;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printUsage();
    return EXIT_OK;
  }
  for (const CommandSpec& command : commands()) {
    if (name != command.name) continue;
    Arguments arguments(argv + 2, argv + argc);
    for (const std::string& word : arguments) {
      if (word == "--help") {
        printCommandHelp(command);
        return EXIT_OK;
      }
    }
    if (arguments.size() < command.minArguments || arguments.size() > command.maxArguments)
      return usageError(command.name, std::string("usage: pellixctl ") + command.synopsis);
    return command.run(arguments);
  }
  std::fprintf(stderr, "pellixctl: unknown command '%s'\n(pellixctl --help for usage)\n",
               name.c_str());
  return EXIT_USAGE;
}

}  // namespace
}  // namespace pellix::tools

int main(int argc, char** argv) {
  // Bytes as they are: a slot text read back must not gain carriage returns, and a restore
  // from stdin must see every byte (text mode would end the input at a Ctrl-Z).
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return pellix::tools::run(argc, argv);
}
