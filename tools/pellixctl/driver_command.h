// The parts that pellixctl's driver commands share (driver_command.cpp): their numbers,
// finding the driver, sending a command text and reading a slot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "driver_link.h"

namespace pellix::tools {

// A decimal number within [low, high]; nothing for anything else.
std::optional<long> parseNumber(const std::string& word, long low, long high);
// Word `index` as a number; on failure prints the usage error and returns nothing.
std::optional<long> number(const char* command, const Arguments& arguments, size_t index,
                           const char* what, long low, long high);
// The device number of word 0.
std::optional<long> device(const char* command, const Arguments& arguments);
// The optional "FIRST LAST" from word `index` on: 1-4096 when absent. False after printing the
// usage error.
bool slotRange(const char* command, const Arguments& a, size_t index, long& first, long& last);

// Whether the link found the device's driver; prints why not.
bool reachable(const DriverLink& link, long dev);
// Whether the link found the device's driver and the driver has finished starting (its data
// files are open), waiting a few seconds for a driver that is starting; prints why not. The
// commands that read or change slots and locks go through it.
bool serving(const DriverLink& link, long dev);
// Sends a command text; EXIT_OK when the driver took it.
int sendCommand(DriverLink& link, long dev, const std::string& text);
// One slot's text into `text`; false after printing why.
bool readSlot(DriverLink& link, long dev, long slot, std::string& text);

// Writes `text` on stdout as it is. A write that fails (a full disk, a closed pipe), or a
// missing stdout, does not stop the command: it does all of its work, and its end
// (finishOutput in main.cpp) says what became of the output, with exit 1 where the output
// was what was asked for or is incomplete (output.h).
void writeOut(std::string_view text);

}  // namespace pellix::tools
