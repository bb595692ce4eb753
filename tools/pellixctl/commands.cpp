// pellixctl's commands. Each driver command finds the device's driver (trelmolib's table,
// then the window title), sends what it must, and prints its result on stdout. Texts of
// commands travel as MSG_COMMAND_TEXT (2189) in a copy-data envelope, slot reads as
// MSG_SLOT_READ_IN_RANGE (2778) in an envelope whose reply block brings the slot's text back,
// the slot writes of a restore as MSG_SLOT_WRITE (2726) in an envelope; the mode and the
// close request are plain messages with numbers only. file-dump and file-stat read a data
// file themselves and need no driver.
//
// The driver refuses commands silently (a wrong device, a locked slot, locks disabled):
// its answer to 2189 is 1 for every command it took in. So "send", "write" and "lock"
// succeed when the driver took the command; "read" shows what the slot holds.
#include "commands.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "driver_link.h"
#include "dump_format.h"
#include "messaging/messages.h"
#include "slot_file.h"
#include "slots.h"

namespace pellix::tools {
namespace {

constexpr size_t COMMAND_MAX = 511;  // characters of a command the driver takes in
// Larger than any dump: 4096 lines of at most 1,027 bytes (a 255-byte text of escapes, CR LF).
constexpr size_t RESTORE_INPUT_MAX = 8 * 1024 * 1024;
// Bad lines of a restore named one by one; the rest are counted.
constexpr size_t PROBLEMS_SHOWN = 10;
// The block of a slot read starts as this text: longer than any slot text (at most 256
// characters), so a reply that still holds it was not answered by the driver.
const std::string UNREAD_MARK(300, '#');

int failure(const std::string& message) {
  std::fprintf(stderr, "pellixctl: %s\n", message.c_str());
  return EXIT_FAILED;
}

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A decimal number within [low, high]; nothing for anything else.
std::optional<long> parseNumber(const std::string& word, long low, long high) {
  if (word.empty() || word.size() > 11) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

// Parses word `index` as a number; on failure prints the usage error and returns nothing.
std::optional<long> number(const char* command, const Arguments& arguments, size_t index,
                           const char* what, long low, long high) {
  auto value = parseNumber(arguments[index], low, high);
  if (!value)
    usageError(command, std::string(what) + " must be a number from " + std::to_string(low) +
                            " to " + std::to_string(high) + ", not '" + arguments[index] + "'");
  return value;
}

std::optional<long> device(const char* command, const Arguments& arguments) {
  return number(command, arguments, 0, "DEV", 0, INT_MAX);
}

// Whether the link found the device's driver; prints why not.
bool reachable(const DriverLink& link, long dev) {
  if (link.found()) return true;
  failure("no driver serves device " + std::to_string(dev));
  return false;
}

// Sends a command text to device `dev`; EXIT_OK when the driver took it.
int sendCommand(long dev, const std::string& text) {
  DriverLink link(static_cast<int>(dev));
  if (!reachable(link, dev)) return EXIT_FAILED;
  auto answer = link.sendText(MSG_COMMAND_TEXT, 0, text);
  if (!answer) return failure("the driver of device " + std::to_string(dev) + " did not answer");
  if (answer->result != 1)
    return failure("the driver of device " + std::to_string(dev) + " answered " +
                   std::to_string(answer->result) + " instead of 1");
  return EXIT_OK;
}

// One slot's text into `text`; false after printing why.
bool readSlot(DriverLink& link, long dev, long slot, std::string& text) {
  auto answer = link.sendText(MSG_SLOT_READ_IN_RANGE, static_cast<unsigned>(slot), UNREAD_MARK);
  std::string where =
      " the read of slot " + std::to_string(slot) + " of device " + std::to_string(dev);
  if (!answer) {
    failure("the driver did not answer" + where);
    return false;
  }
  if (answer->text == UNREAD_MARK) {
    failure("the driver did not fill" + where);
    return false;
  }
  text = answer->text;
  return true;
}

int runSend(const Arguments& a) {
  auto dev = device("send", a);
  if (!dev) return EXIT_USAGE;
  if (a[1].size() > COMMAND_MAX)
    return usageError("send", "TEXT has " + std::to_string(a[1].size()) +
                                  " characters; the driver takes at most 511");
  return sendCommand(*dev, a[1]);
}

int runWrite(const Arguments& a) {
  auto dev = device("write", a);
  if (!dev) return EXIT_USAGE;
  auto slot = number("write", a, 1, "SLOT", SLOT_FIRST, SLOT_LAST);
  if (!slot) return EXIT_USAGE;
  const std::string& text = a[2];
  if (text.find('\'') != std::string::npos)
    return usageError("write",
                      "TEXT holds a single quote, which a slot command cannot carry "
                      "(the quote ends the quoted text)");
  if (text.size() > SLOT_TEXT_MAX)
    return usageError("write", "TEXT has " + std::to_string(text.size()) +
                                   " characters; a slot holds at most 255");
  return sendCommand(*dev,
                     "IW " + std::to_string(*dev) + " '" + text + "' " + std::to_string(*slot));
}

int runRead(const Arguments& a) {
  auto dev = device("read", a);
  if (!dev) return EXIT_USAGE;
  auto slot = number("read", a, 1, "SLOT", SLOT_FIRST, SLOT_LAST);
  if (!slot) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  std::string text;
  if (!reachable(link, *dev) || !readSlot(link, *dev, *slot, text)) return EXIT_FAILED;
  writeOut(text + "\n");
  return EXIT_OK;
}

// The optional "FIRST LAST" from word `index` on: 1-4096 when absent. False after printing the
// usage error.
bool slotRange(const char* command, const Arguments& a, size_t index, long& first, long& last) {
  first = SLOT_FIRST;
  last = SLOT_LAST;
  if (a.size() == index) return true;
  if (a.size() == index + 1) {
    usageError(command, "give both FIRST and LAST, or neither");
    return false;
  }
  auto from = number(command, a, index, "FIRST", SLOT_FIRST, SLOT_LAST);
  if (!from) return false;
  auto to = number(command, a, index + 1, "LAST", *from, SLOT_LAST);
  if (!to) return false;
  first = *from;
  last = *to;
  return true;
}

int runDump(const Arguments& a) {
  auto dev = device("dump", a);
  if (!dev) return EXIT_USAGE;
  long first = 0, last = 0;
  if (!slotRange("dump", a, 1, first, last)) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  if (!reachable(link, *dev)) return EXIT_FAILED;
  for (long slot = first; slot <= last; ++slot) {
    std::string text;
    if (!readSlot(link, *dev, slot, text)) return EXIT_FAILED;
    writeOut(dumpLine(slot, text));
  }
  return EXIT_OK;
}

// The whole input of a restore: the file at `path`, or stdin for "-". Nothing after printing
// why it cannot be read.
std::optional<std::string> readRestoreInput(const std::string& path) {
  const bool fromStdin = path == "-";
  std::FILE* stream = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    failure("cannot open '" + path + "': " + std::strerror(errno));
    return std::nullopt;
  }
  std::string input;
  char chunk[64 * 1024];
  size_t got = 0;
  while (input.size() <= RESTORE_INPUT_MAX &&
         (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
    input.append(chunk, got);
  const bool failed = std::ferror(stream) != 0;
  if (!fromStdin) std::fclose(stream);
  const std::string name = fromStdin ? "stdin" : "'" + path + "'";
  if (failed) {
    failure("cannot read " + name);
    return std::nullopt;
  }
  if (input.size() > RESTORE_INPUT_MAX) {
    failure(name + " holds more than 8 MiB, more than any dump");
    return std::nullopt;
  }
  return input;
}

int runRestore(const Arguments& a) {
  auto dev = device("restore", a);
  if (!dev) return EXIT_USAGE;
  const std::string path = a.size() == 2 ? a[1] : "-";
  const std::string name = path == "-" ? "stdin" : path;
  auto input = readRestoreInput(path);
  if (!input) return EXIT_FAILED;

  // Nothing is sent unless every line is good.
  const ParsedDump dump = parseDump(*input);
  if (!dump.problems.empty()) {
    for (size_t i = 0; i < dump.problems.size() && i < PROBLEMS_SHOWN; ++i) {
      const DumpProblem& problem = dump.problems[i];
      failure(name + (problem.line ? " line " + std::to_string(problem.line) : "") + ": " +
              problem.reason);
    }
    if (dump.problems.size() > PROBLEMS_SHOWN)
      failure("and " + std::to_string(dump.problems.size() - PROBLEMS_SHOWN) + " more bad lines");
    return failure("nothing was restored");
  }

  DriverLink link(static_cast<int>(*dev));
  if (!reachable(link, *dev)) return EXIT_FAILED;
  for (const DumpEntry& entry : dump.entries) {
    // The driver answers every slot write with 0; an answer at all means it was done.
    if (!link.sendText(MSG_SLOT_WRITE, static_cast<unsigned>(entry.slot), entry.text))
      return failure("the driver of device " + std::to_string(*dev) +
                     " did not answer the write of slot " + std::to_string(entry.slot) + " (" +
                     name + " line " + std::to_string(entry.line) +
                     "); the lines before it were restored");
  }
  return EXIT_OK;
}

int runFileDump(const Arguments& a) {
  long first = 0, last = 0;
  if (!slotRange("file-dump", a, 1, first, last)) return EXIT_USAGE;
  std::string error;
  auto file = loadSlotFile(a[0], error);
  if (!file) return failure(error);
  std::string out;
  for (long slot = first; slot <= last; ++slot) out += dumpLine(slot, slotTextOf(*file, slot));
  writeOut(out);
  return EXIT_OK;
}

int runFileStat(const Arguments& a) {
  std::string error;
  auto file = loadSlotFile(a[0], error);
  if (!file) return failure(error);
  writeOut(formatSlotFileStats(statSlotFile(*file)));
  return EXIT_OK;
}

int runMode(const Arguments& a) {
  auto dev = device("mode", a);
  if (!dev) return EXIT_USAGE;
  std::optional<long> wanted;
  if (a.size() == 2 && !(wanted = number("mode", a, 1, "the mode", 1, 2))) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  if (!reachable(link, *dev)) return EXIT_FAILED;
  auto mode = wanted ? link.sendPlain(MSG_SET_MODE, static_cast<WPARAM>(*wanted), 0)
                     : link.sendPlain(MSG_GET_MODE, 0, 0);
  if (!mode) return failure("the driver of device " + std::to_string(*dev) + " did not answer");
  writeOut(std::to_string(*mode) + "\n");
  if (wanted && *mode != *wanted)
    return failure("the driver of device " + std::to_string(*dev) + " stayed in mode " +
                   std::to_string(*mode));
  return EXIT_OK;
}

int runLock(const Arguments& a) {
  auto dev = device("lock", a);
  if (!dev) return EXIT_USAGE;
  auto first = number("lock", a, 1, "FIRST", SLOT_FIRST, SLOT_LAST);
  if (!first) return EXIT_USAGE;
  auto last = number("lock", a, 2, "LAST", *first, SLOT_LAST);
  if (!last) return EXIT_USAGE;
  auto value = number("lock", a, 3, "the lock value", 0, 1);
  if (!value) return EXIT_USAGE;
  return sendCommand(*dev, "IL " + std::to_string(*dev) + " " + std::to_string(*first) + " " +
                               std::to_string(*last) + " " + std::to_string(*value));
}

int runClose(const Arguments& a) {
  auto dev = device("close", a);
  if (!dev) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  if (!reachable(link, *dev)) return EXIT_FAILED;
  HWND driver = link.driverWindow();
  // A driver that ends while it handles the request may leave the send without an answer.
  link.sendPlain(MSG_CLOSE_DRIVER, 0, 0);
  for (int waited = 0; waited < 10000 && IsWindow(driver); waited += 20) Sleep(20);
  if (IsWindow(driver))
    return failure("the driver of device " + std::to_string(*dev) + " did not close");
  return EXIT_OK;
}

}  // namespace

int usageError(const char* name, const std::string& message) {
  std::fprintf(stderr, "pellixctl %s: %s\n(pellixctl %s --help for usage)\n", name, message.c_str(),
               name);
  return EXIT_USAGE;
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> all = {
      {"send", "send DEV TEXT",
       "Sends TEXT as a command (MSG_COMMAND_TEXT, 2189) to the driver of device DEV, for\n"
       "example \"IP 5 1 10 0\". At most 511 characters. Prints nothing.\n",
       2, 2, runSend},
      {"write", "write DEV SLOT TEXT",
       "Writes TEXT into slot SLOT (1-4096) of device DEV: sends \"IW DEV 'TEXT' SLOT\".\n"
       "TEXT may hold blanks but no single quote, and at most 255 characters. The driver\n"
       "leaves a locked slot as it is; \"read\" shows what the slot holds. Prints nothing.\n",
       3, 3, runWrite},
      {"read", "read DEV SLOT",
       "Prints the text of slot SLOT (1-4096) of device DEV as it is, then a line feed.\n", 2, 2,
       runRead},
      {"dump", "dump DEV [FIRST LAST]",
       "Prints one line \"SLOT<TAB>TEXT\" for each slot from FIRST to LAST (default 1-4096).\n"
       "TEXT is escaped so that any byte survives: \\\\ for a backslash, \\t, \\n and \\r,\n"
       "and \\xHH (lowercase hex) for the other bytes below 0x20 and those from 0x7F up.\n"
       "Example: slot 12 holding Studio<TAB>A\\B and the byte 0xE9 gives\n"
       "  12<TAB>Studio\\tA\\\\B\\xe9\n",
       1, 3, runDump},
      {"restore", "restore DEV [FILE]",
       "Writes the slots of a dump back into device DEV: reads the lines that \"dump\" and\n"
       "\"file-dump\" print from FILE, or from stdin when FILE is absent or \"-\", and writes\n"
       "each line's text into its slot exactly, byte for byte (MSG_SLOT_WRITE, 2726, in a\n"
       "copy-data envelope). Like any write it reaches both data files and sends the slot's\n"
       "revertive to Tolm. Slot locks do not hold it back: a restore brings the device back\n"
       "as it was dumped. Slots without a line stay as they are.\n"
       "The whole input is checked first. Unless every line is \"SLOT<TAB>TEXT\" with SLOT\n"
       "1-4096 in plain decimal, one tab, and TEXT escaped as dump escapes it (only the\n"
       "characters 0x20-0x7E), standing for at most 255 bytes and no zero byte, and no slot\n"
       "on two lines, restore sends nothing, names each bad line on stderr and exits 1.\n"
       "Lines may end in LF or CR LF; one empty line may close the input; an input without\n"
       "any line is refused. Prints nothing.\n"
       "Example: pellixctl dump 5 > dev5.txt, later pellixctl restore 5 dev5.txt\n",
       1, 2, runRestore},
      {"file-dump", "file-dump PATH [FIRST LAST]",
       "Prints slots FIRST to LAST (default 1-4096) of the data file PATH (DEV_NNN.DAT) in\n"
       "the lines of \"dump\", for \"restore\". Reads the file itself: no driver is needed.\n"
       "Each slot reads as the driver reads it: a record without a zero byte as all its 256\n"
       "bytes (restore refuses such a line: a slot stores at most 255), a record cut by the\n"
       "end of a short file as the bytes it has, a slot past the end as empty text.\n"
       "Exit 1 when the file cannot be read.\n",
       1, 3, runFileDump},
      {"file-stat", "file-stat PATH",
       "Prints a report on the data file PATH (DEV_NNN.DAT), reading the file itself, one\n"
       "\"key value\" line each, in this order:\n"
       "  size N                   the file's size in bytes\n"
       "  expected-size 1048576    4096 records of 256 bytes\n"
       "  records N                whole 256-byte records\n"
       "  partial-record-bytes N   bytes after the last whole record; only when not 0\n"
       "  non-empty N              slots 1-4096 whose text is not empty\n"
       "  unterminated N           slots 1-4096 whose whole record holds no zero byte\n"
       "  unterminated-slots S...  those slots, in order; only when there are any\n"
       "Exit 0 when the file could be read, whatever it holds; 1 when it cannot.\n",
       1, 1, runFileStat},
      {"mode", "mode DEV [1|2]",
       "Without a mode: prints the driver's Tx/Rx mode (MSG_GET_MODE): 1 receive only,\n"
       "2 transmit and receive, 0 not registered. With 1 or 2: sets it (MSG_SET_MODE), then\n"
       "prints the mode the driver reports.\n",
       1, 2, runMode},
      {"lock", "lock DEV FIRST LAST 0|1",
       "Unlocks (0) or locks (1) slots FIRST to LAST: sends \"IL DEV FIRST LAST 0|1\". The\n"
       "driver ignores it unless EnableLocks=1 is in its INI. Prints nothing.\n",
       4, 4, runLock},
      {"close", "close DEV",
       "Asks the driver to close (MSG_CLOSE_DRIVER, 2175) and waits until its window is gone.\n", 1,
       1, runClose},
  };
  return all;
}

}  // namespace pellix::tools
