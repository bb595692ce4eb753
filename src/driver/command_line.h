// What the command line asks of pellix.exe: a driver for a device, or only an answer
// (the version, or the usage after a tail that names no device), with nothing started.
#pragma once

#include <string>

namespace pellix {

// A command line that names no device ends with this code, after the usage box. It is
// apart from every code of a driver's start, so that a watchdog cannot take it for one.
constexpr int EXIT_USAGE = 64;

enum class StartRequest { Device, Version, Usage };

struct CommandLine {
  StartRequest request = StartRequest::Usage;
  int device = 0;  // for StartRequest::Device
};

// The largest device: the registration tells Tolm the device in 15 bits, so a larger number
// (or a negative one) would register another device than the one whose files it keeps.
constexpr int DEVICE_MAX = 0x7FFF;

// Reads the tail of the command line. A device number is an optional sign and decimal
// digits of a device from 0 to DEVICE_MAX, ending the tail or followed by a blank (the rest
// is not read), after optional blanks; an empty tail is device 0, as it always was.
// "--version" as the first word asks for the version. Anything else is a usage error.
CommandLine readCommandLine(const char* tail);

// "pellix 1.0.0.1 (build 8e1a3a5c0d12 2026-12-17)\n": the same form as every tool's --version.
std::string versionReport();
// The usage box's text, naming the tail that was not understood (cut to a short length).
std::string usageText(const char* tail);

// Answers a request that is not a device's start: the version to the console it was
// started from (in a box when there is none) and 0, or the usage box and EXIT_USAGE.
// Nothing is registered, started or created.
int answerWithoutStarting(const CommandLine& line, const char* tail);

inline constexpr const char* USAGE_BOX_TITLE = "Pellix";

}  // namespace pellix
