// pellixctl's commands. Each finds the device's driver (trelmolib's table, then the window
// title), sends what it must, and prints its result on stdout. Texts of commands travel as
// MSG_COMMAND_TEXT (2189) in a copy-data envelope, slot reads as MSG_SLOT_READ_IN_RANGE
// (2778) in an envelope whose reply block brings the slot's text back; the mode and the
// close request are plain messages with numbers only.
//
// The driver refuses commands silently (a wrong device, a locked slot, locks disabled):
// its answer to 2189 is 1 for every command it took in. So "send", "write" and "lock"
// succeed when the driver took the command; "read" shows what the slot holds.
#include "commands.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "driver_link.h"
#include "escape.h"
#include "messaging/messages.h"

namespace pellix::tools {
namespace {

constexpr long SLOT_FIRST = 1;
constexpr long SLOT_LAST = 4096;
constexpr size_t SLOT_TEXT_MAX = 255;  // characters a slot stores
constexpr size_t COMMAND_MAX = 511;    // characters of a command the driver takes in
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

int runDump(const Arguments& a) {
  auto dev = device("dump", a);
  if (!dev) return EXIT_USAGE;
  long first = SLOT_FIRST, last = SLOT_LAST;
  if (a.size() == 2) return usageError("dump", "give both FIRST and LAST, or neither");
  if (a.size() == 3) {
    auto from = number("dump", a, 1, "FIRST", SLOT_FIRST, SLOT_LAST);
    if (!from) return EXIT_USAGE;
    auto to = number("dump", a, 2, "LAST", *from, SLOT_LAST);
    if (!to) return EXIT_USAGE;
    first = *from;
    last = *to;
  }
  DriverLink link(static_cast<int>(*dev));
  if (!reachable(link, *dev)) return EXIT_FAILED;
  for (long slot = first; slot <= last; ++slot) {
    std::string text;
    if (!readSlot(link, *dev, slot, text)) return EXIT_FAILED;
    writeOut(std::to_string(slot) + "\t" + escapeSlotText(text) + "\n");
  }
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
