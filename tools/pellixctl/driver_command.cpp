// The parts that pellixctl's driver commands share (see driver_command.h).
#include "driver_command.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messaging/messages.h"
#include "output.h"
#include "slots.h"

namespace pellix::tools {
namespace {

// The block of a slot read starts as this text: longer than any slot text (at most 256
// characters), so a reply that still holds it was not answered by the driver.
const std::string UNREAD_MARK(300, '#');

// How long a command waits for a driver that is starting to finish.
constexpr DWORD STARTING_WAIT_MS = 3000;
// Sets the number of tries too: 3000 / 50 allows at most 60 sleeps.
constexpr DWORD STARTING_POLL_MS = 50;

}  // namespace

// Eleven characters are enough for the longest 32-bit decimal, -2147483648.
std::optional<long> parseNumber(const std::string& word, long low, long high) {
  // strtol would skip leading blanks and refuse trailing ones: both are refused.
  if (word.empty() || word.size() > 11 || std::isspace(static_cast<unsigned char>(word[0])))
    return std::nullopt;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would refuse a
  // good number.
  errno = 0;
  long value = std::strtol(word.c_str(), &end, 10);
  // The whole word must be used up: "12a" stops at the 'a', and a lone "-" leaves end on the '-'.
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

// Word `index` is read without a size check, so the caller must know that it exists.
std::optional<long> number(const char* command, const Arguments& arguments, size_t index,
                           const char* what, long low, long high) {
  auto value = parseNumber(arguments[index], low, high);
  if (!value)
    usageError(command, std::string(what) + " must be a number from " + std::to_string(low) +
                            " to " + std::to_string(high) + ", not '" + arguments[index] + "'");
  return value;
}

// The upper bound keeps the value within int, the type DriverLink takes for a device.
std::optional<long> device(const char* command, const Arguments& arguments) {
  return number(command, arguments, 0, "DEV", 0, INT_MAX);
}

// Expects at least `index` words. The outputs get the full range first and the given one only when
// both numbers are good, so after false they do not reflect what was typed.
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
  // FIRST is the lower bound here, so "10 5" is refused with a message asking for 10 to 4096.
  auto to = number(command, a, index + 1, "LAST", *from, SLOT_LAST);
  if (!to) return false;
  first = *from;
  last = *to;
  return true;
}

bool reachable(const DriverLink& link, long dev) {
  if (link.found()) return true;
  failure("no driver serves device " + std::to_string(dev));
  return false;
}

bool serving(const DriverLink& link, long dev) {
  if (!reachable(link, dev)) return false;
  // The panel is looked for before the time is checked, so one that appears during the last sleep
  // still counts.
  for (DWORD waited = 0; !link.panelUp(); waited += STARTING_POLL_MS) {
    // A window that has vanished ends the wait at once instead of using up the three seconds.
    if (waited >= STARTING_WAIT_MS || !IsWindow(link.driverWindow())) {
      char title[128] = {};
      GetWindowTextA(link.driverWindow(), title, sizeof title);
      failure("the driver of device " + std::to_string(dev) + " has not finished starting (" +
              (*title != '\0' ? "its title is '" + std::string(title) + "'"
                              : std::string("its window is gone")) +
              "): its data files are not open yet, so nothing was done");
      return false;
    }
    Sleep(STARTING_POLL_MS);
  }
  return true;
}

// An empty answer covers both a send that failed and a reply without the request's token; a proven
// reply other than 1 is reported with its number.
int sendCommand(DriverLink& link, long dev, const std::string& text) {
  auto answer = link.sendText(MSG_COMMAND_TEXT, 0, text);
  if (!answer) return failure("the driver of device " + std::to_string(dev) + " did not answer");
  if (answer->result != 1)
    return failure("the driver of device " + std::to_string(dev) + " answered " +
                   std::to_string(answer->result) + " instead of 1");
  return EXIT_OK;
}

bool readSlot(DriverLink& link, long dev, long slot, std::string& text) {
  // The mark goes out as the block that the driver overwrites, so an empty slot comes back as an
  // empty text and is told apart from a block left untouched.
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
  // Assigned only on success: after false the caller's text is unchanged.
  text = answer->text;
  return true;
}

void writeOut(std::string_view text) { writeOutput(text); }

}  // namespace pellix::tools
