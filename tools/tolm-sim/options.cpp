// tolm-sim's command line and scripts.
//
// A script holds the same commands as the command line, one or more per line; words are
// separated by blanks, a word in double quotes may hold blanks (\" and \\ inside), and a
// line whose first word begins with # is a comment. Example:
//   # write a slot, ask for its revertive, then close the driver
//   send 5 "IW 5 'Studio' 12"
//   sleep 200
//   range 5 12 12
//   close 5
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace pellix::tools {

// Turns argv, script files and a replay file into one Options record with a single flat command
// list. parseOptions takes the leading "--" words as options; the rest are command words, which
// parseCommands checks against the table kShapes. Script words are gathered while the options are
// read, and a replay's commands are stored before any words are parsed, so the run order is
// replay, script, command line. Nothing is run here: the first fault ends the parse with false and
// a text in `error`.
const char* const USAGE =
    "usage: tolm-sim [OPTIONS] [COMMAND...]\n"
    "Plays Tolm: answers locate (49153, 2031), reference (2119) and registration (2184),\n"
    "answers copy-data envelopes, and prints one line per message it receives.\n"
    "With commands or --replay and without --serve it is a one-shot client instead: it\n"
    "finds each device's driver, runs the commands in order and exits.\n"
    "\n"
    "options:\n"
    "  --reference N          answer to 2119 (default 1234)\n"
    "  --register-result N    answer to every registration, 2184 (default: 0, accepted, or 2,\n"
    "                         already registered, for a device that a live driver window\n"
    "                         registered and did not deregister, as Tolm answers)\n"
    "  --allow-reregister     accept a registration of a device that is registered (the\n"
    "                         newer window replaces the older)\n"
    "  --silent-locate        ignore both locate messages (play a missing Tolm)\n"
    "  --fallback-only        ignore 49153, answer only 2031\n"
    "  --exit-on-deregister   exit after 2186\n"
    "  --serve                play Tolm, and run the commands once their device registered;\n"
    "                         runs until it is closed (Ctrl-C, or WM_CLOSE to its window)\n"
    "                         unless --timeout or --quiet-ms is given\n"
    "  --script FILE          read more commands from FILE\n"
    "  --quiet-ms MS          exit after MS milliseconds without a message\n"
    "  --timeout SECONDS      exit after that long in any case (exit code 3); 0: no limit.\n"
    "                         Default 600, and 0 with --serve\n"
    "  --record FILE          also write every printed line to FILE (created, or truncated\n"
    "                         when it exists), each behind the local time it was printed:\n"
    "                         \"YYYY-MM-DD HH:MM:SS.mmm \" and the line; flushed at once\n"
    "  --replay FILE          send the commands of FILE (see below) to the driver of device\n"
    "                         --device as command texts (2189) in envelopes, in order,\n"
    "                         before any other command\n"
    "  --device N             the device --replay sends to (required with --replay)\n"
    "  --replay-max-gap MS    wait at most MS milliseconds between two replayed commands\n"
    "                         (default 5000)\n"
    "  --replay-fast          send the replayed commands back to back (--replay-max-gap 0)\n"
    "  --version              print \"tolm-sim VERSION\" and exit\n"
    "  --help                 this text\n"
    "\n"
    "commands (DEV is a device number):\n"
    "  send DEV TEXT          TEXT as a command (2189) in an envelope\n"
    "  ns DEV TEXT            TEXT as an NS request (2120) in an envelope\n"
    "  range DEV FIRST LAST   ask for the revertives of slots FIRST-LAST (2723)\n"
    "  close DEV              ask the driver to close (2175)\n"
    "  raw DEV MSG WP LP      send message MSG with numbers WP and LP; print its result\n"
    "  envelope DEV MSG WP TEXT  TEXT as message MSG with wParam WP in an envelope\n"
    "  sleep MS               wait MS milliseconds (messages are still answered)\n"
    "\n"
    "replay files (a --record file of tolm-sim or peer-sim, or one written by hand); each\n"
    "line may begin with a time stamp as --record writes it, and one that begins with a\n"
    "digit must. Sent, in file order:\n"
    "  IW 5 'Studio' 12             a command text, sent as it stands\n"
    "  control-command \"TEXT\"       peer-sim's lines for a command the driver passed on:\n"
    "  echo \"TEXT\"                  TEXT is sent, unescaped (\\\" \\\\ \\xNN)\n"
    "Skipped: blank lines, lines that begin with #, and every other line of tolm-sim or\n"
    "peer-sim (its first word begins with a lowercase letter: revertive, attached, ...).\n"
    "Between two time-stamped commands the replay waits their recorded gap (at most\n"
    "--replay-max-gap); a command without a time stamp follows the one before at once.\n"
    "A malformed line (bad time stamp, bad quoting) ends tolm-sim with its line number\n"
    "and exit code 2 before anything is sent. Without --serve the replay goes to a driver\n"
    "that is already running; with --serve tolm-sim plays Tolm and replays once the device\n"
    "registered. A line per replayed command, with the driver's result:\n"
    "  replay line=3 \"IW 5 'Studio' 12\" -> 1      (or \"-> no reply\": the replay failed)\n"
    "\n"
    "exit codes: 0 done, 1 a command failed (the reason also on stderr), 2 a bad command\n"
    "line, 3 timed out\n";

namespace {

// Takes the whole word or nothing: "12x" stops at the x and fails, and a value outside long's
// range fails through errno, which strtol sets but does not clear, hence the reset. Base 0 goes by
// the prefix, so "0x1F" is 31 and "010" is 8.
bool parseNumber(const std::string& word, long& value) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(word.c_str(), &end, 0);
  return errno == 0 && *end == '\0';
}

// Describes the arguments behind a command's name, in their fixed order: the device, then the
// numbers, then the text.
struct CommandShape {
  const char* name;
  CommandKind kind;
  bool hasDevice;
  // At most 3, the size of Command::numbers, which parseCommands fills by index.
  int numbers;
  bool hasText;
};

// CommandKind::Replay has no row: readReplay makes those commands, and no word of a command line
// or script names them.
constexpr CommandShape kShapes[] = {
    {"send", CommandKind::Send, true, 0, true},
    {"ns", CommandKind::Ns, true, 0, true},
    {"range", CommandKind::Range, true, 2, false},
    {"close", CommandKind::Close, true, 0, false},
    {"raw", CommandKind::Raw, true, 3, false},
    {"envelope", CommandKind::Envelope, true, 2, true},
    {"sleep", CommandKind::Sleep, false, 1, false},
};

// Parses the commands in words[i...]; false with `error` set.
bool parseCommands(const std::vector<std::string>& words, std::vector<Command>& commands,
                   std::string& error) {
  // `i` is the next unread word throughout. The line ends of a script are gone by now, so a
  // command's arguments may stand on the line after its name.
  size_t i = 0;
  while (i < words.size()) {
    const std::string& name = words[i++];
    const CommandShape* shape = nullptr;
    for (const CommandShape& s : kShapes)
      if (name == s.name) shape = &s;
    if (shape == nullptr) {
      error = "unknown command '" + name + "'";
      return false;
    }
    // For "envelope" this is 1 + 2 + 1 = 4 words, for "sleep" 0 + 1 + 0 = 1. Checking the count
    // first keeps every words[i++] below in range.
    size_t needed = (shape->hasDevice ? 1 : 0) + shape->numbers + (shape->hasText ? 1 : 0);
    if (words.size() - i < needed) {
      error = "too few arguments for '" + name + "'";
      return false;
    }
    Command command;
    command.kind = shape->kind;
    long device = 0;
    // For a command without a device the && leaves the word unread, and `device` stays 0.
    if (shape->hasDevice && !parseNumber(words[i++], device)) {
      error = "'" + name + "' needs a device number";
      return false;
    }
    command.device = static_cast<int>(device);
    for (int n = 0; n < shape->numbers; ++n) {
      if (!parseNumber(words[i++], command.numbers[n])) {
        // `i` has already moved past the bad word, so i - 1 names it.
        error = "'" + name + "' needs a number, not '" + words[i - 1] + "'";
        return false;
      }
    }
    if (shape->hasText) command.text = words[i++];
    commands.push_back(command);
  }
  return true;
}

// Splits a script line into words (see the comment at the top of this file).
std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::strchr(" \t\r", line[i]) != nullptr) ++i;
    if (i == line.size()) break;
    // Only a # that opens the first word starts a comment: in `send 5 #x` the word #x is kept.
    if (words.empty() && line[i] == '#') break;
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
      ++i;  // the closing quote
    } else {
      while (i < line.size() && std::strchr(" \t\r", line[i]) == nullptr) word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// Appends to `words` rather than replacing them, so several --script options add up in the order
// given.
bool readScript(const std::string& path, std::vector<std::string>& words, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read the script '" + path + "'";
    return false;
  }
  std::string line;
  while (std::getline(file, line)) {
    for (std::string& word : splitLine(line)) words.push_back(std::move(word));
  }
  return true;
}

// `value` is null when the option is the last word of the command line. The caller has checked the
// name with isNumberOption, so one of the fields below gets the number.
bool parseValueOption(const std::string& name, const char* value, Options& options,
                      std::string& error) {
  long number = 0;
  if (value == nullptr || !parseNumber(value, number)) {
    error = name + " needs a number";
    return false;
  }
  if (name == "--reference") options.reference = static_cast<int>(number);
  if (name == "--register-result") options.registerResult = static_cast<int>(number);
  if (name == "--quiet-ms") options.quietMs = static_cast<unsigned>(number);
  if (name == "--timeout") options.timeoutSeconds = static_cast<unsigned>(number);
  // A replayDevice of -1 means that no --device was given, and the other two fields are unsigned,
  // so a negative number is refused here. --timeout has been stored above by then, but run() ends
  // on a false return without using it.
  if (name == "--device" || name == "--replay-max-gap" || name == "--timeout") {
    if (number < 0) {
      error = name + " must not be negative";
      return false;
    }
    if (name == "--device") options.replayDevice = static_cast<int>(number);
    if (name == "--replay-max-gap") options.replayMaxGapMs = static_cast<unsigned>(number);
  }
  return true;
}

// Must list the same names as parseValueOption handles: parseOptions asks here first and reports a
// name that is not in the list as unknown.
bool isNumberOption(const std::string& name) {
  for (const char* known : {"--reference", "--register-result", "--quiet-ms", "--timeout",
                            "--device", "--replay-max-gap"})
    if (name == known) return true;
  return false;
}

}  // namespace

// There are three outcomes: true, false with a text in `error` for a bad command line, and false
// with `error` empty for --help, which run() answers with the usage text and exit code 0.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  std::vector<std::string> words;
  bool timeoutGiven = false;
  int i = 1;
  // Stops at the first word that does not begin with "--"; that word and all behind it are command
  // words, even one like "--serve".
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (name == "--silent-locate")
      options.silentLocate = true;
    else if (name == "--fallback-only")
      options.fallbackOnly = true;
    else if (name == "--exit-on-deregister")
      options.exitOnDeregister = true;
    else if (name == "--serve")
      options.serve = true;
    else if (name == "--allow-reregister")
      options.allowReregister = true;
    else if (name == "--version") {
      // Returns at once, so the words behind --version are not looked at, nor is the pairing of
      // --replay and --device checked.
      options.showVersion = true;
      return true;
    } else if (name == "--replay-fast")
      options.replayMaxGapMs = 0;
    else if (name == "--help") {
      error.clear();
      return false;
    } else if (name == "--script") {
      if (value == nullptr) {
        error = "--script needs a file";
        return false;
      }
      if (!readScript(value, words, error)) return false;
      ++i;
    } else if (name == "--record" || name == "--replay") {
      if (value == nullptr || *value == '\0') {
        error = name + " needs a file";
        return false;
      }
      (name == "--record" ? options.recordPath : options.replayPath) = value;
      ++i;
    } else if (isNumberOption(name)) {
      if (!parseValueOption(name, value, options, error)) return false;
      // Kept apart from the value, since --timeout 600 equals the default and must still hold with
      // --serve.
      timeoutGiven = timeoutGiven || name == "--timeout";
      ++i;
    } else {
      error = "unknown option '" + name + "'";
      return false;
    }
  }
  for (; i < argc; ++i) words.push_back(argv[i]);
  // Done after the loop, so --serve and --timeout may come in either order. A 0 makes run() set
  // the deadline to ~0ull.
  if (options.serve && !timeoutGiven) options.timeoutSeconds = 0;
  // The two sides differ when just one of the pair was given: with --replay alone this is false !=
  // true.
  if (options.replayPath.empty() != (options.replayDevice < 0)) {
    error = options.replayPath.empty() ? "--device goes with --replay" : "--replay needs --device";
    return false;
  }
  // Runs only now because --device and --replay-max-gap may stand behind --replay. It also fills
  // options.commands before parseCommands appends to them, which puts the replay first.
  if (!options.replayPath.empty() && !readReplay(options.replayPath, options.replayDevice,
                                                 options.replayMaxGapMs, options.commands, error))
    return false;
  return parseCommands(words, options.commands, error);
}

}  // namespace pellix::tools
