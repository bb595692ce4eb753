// pellixctl.exe: a console client for scripts, operators and engineers. It sends one
// command to the driver of a device, prints the result on stdout and exits:
//   pellixctl write 5 12 "Studio 1"      pellixctl read 5 12      pellixctl dump 5 1 20
// A dump can be written back with restore; file-dump and file-stat read a data file
// themselves, without a driver:
//   pellixctl restore 5 dev5.txt         pellixctl file-stat DEV_005.DAT
// Exit codes: 0 done; 1 refused or failed (no driver serves the device, it did not answer,
// or its answer says it failed), with the reason on stderr; 2 a bad command line.
// Input and output are bytes: stdin as it comes, stdout and stderr with a line feed ending
// each line. A command does all of its work whatever becomes of stdout, and says at its end
// what did not go out (output.h): backup, restore and restore-backup only report on stdout,
// so a missing stdout costs them nothing; for every other command the output is the work.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "output.h"
#include "version.h"

namespace pellix::tools {
namespace {

void printUsage() {
  std::string text =
      "usage: pellixctl COMMAND ARGUMENTS...\n"
      "       pellixctl COMMAND --help\n"
      "Talks to the Pellix driver that serves device DEV, found through trelmolib's table\n"
      "or by its window title. Every send gives up after 10 seconds. A driver that has\n"
      "not finished starting (its panel is not up, its data files not open) is waited for\n"
      "3 seconds, then refused. file-dump and\n"
      "file-stat read a data file (DEV_NNN.DAT) themselves and need no driver; restore\n"
      "writes back what dump or file-dump printed. list shows every driver of this\n"
      "desktop, trace their debug output.\n"
      "\n"
      "commands:\n";
  for (const CommandEntry& command : commands())
    text += "  " + std::string(command.synopsis) + "\n";
  text +=
      "  --version\n"
      "\n"
      "exit codes: 0 done, 1 refused or failed (reason on stderr), 2 bad command line\n";
  writeOutput(text);
}

void printCommandHelp(const CommandEntry& command) {
  writeOutput("usage: pellixctl " + std::string(command.synopsis) + "\n" + command.help);
}

// The commands whose stdout only reports work done elsewhere (files written, slots restored).
bool onlyReports(const std::string& name) {
  return name == "backup" || name == "restore" || name == "restore-backup";
}

// Whether `name` is one of the command's options; `takesValue` tells whether it has a value.
bool knownOption(const CommandEntry& command, const std::string& name, bool& takesValue) {
  const std::string options = std::string(" ") + command.options + " ";
  takesValue = options.find(" " + name + "= ") != std::string::npos;
  return takesValue || options.find(" " + name + " ") != std::string::npos;
}

// Splits the words after the command's name into options and other words ("--" ends the
// options); EXIT_OK, or the usage error's code.
int split(const CommandEntry& command, int count, char** words, Invocation& invocation) {
  bool optionsEnded = false;
  for (int i = 0; i < count; ++i) {
    const std::string word = words[i];
    if (optionsEnded || word.rfind("--", 0) != 0) {
      invocation.words.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    bool takesValue = false;
    if (!knownOption(command, word, takesValue))
      return usageError(command.name, "unknown option '" + word + "'");
    if (takesValue && i + 1 == count) return usageError(command.name, word + " needs a value");
    invocation.options[word] = takesValue ? words[++i] : "";
  }
  return EXIT_OK;
}

int checkCount(const CommandEntry& command, size_t count) {
  const std::string usage = std::string("usage: pellixctl ") + command.synopsis;
  if (count > command.maxArguments)
    return usageError(command.name, "too many arguments (" + std::to_string(count) +
                                        " given, at most " + std::to_string(command.maxArguments) +
                                        "); " + usage);
  if (count < command.minArguments) return usageError(command.name, usage);
  return EXIT_OK;
}

int run(int argc, char** argv, OutputRole& role) {
  if (argc < 2) {
    std::fputs("pellixctl: no command given\n(pellixctl --help for usage)\n", stderr);
    return EXIT_USAGE;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printUsage();
    return EXIT_OK;
  }
  if (name == "--version") {
    writeOutput(versionLine("pellixctl"));
    return EXIT_OK;
  }
  for (const CommandEntry& command : commands()) {
    if (name != command.name) continue;
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
      if (std::strcmp(argv[i], "--help") == 0) {
        printCommandHelp(command);
        return EXIT_OK;
      }
    }
    if (onlyReports(name)) role = OutputRole::Report;
    Invocation invocation;
    int code = split(command, argc - 2, argv + 2, invocation);
    if (code == EXIT_OK) code = checkCount(command, invocation.words.size());
    return code == EXIT_OK ? command.run(invocation) : code;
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
  _setmode(_fileno(stderr), _O_BINARY);
  pellix::tools::OutputRole role = pellix::tools::OutputRole::Product;
  const int code = pellix::tools::run(argc, argv, role);
  return pellix::tools::finishOutput("pellixctl", code, role);
}
