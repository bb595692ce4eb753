// The command line's three answers: a device's start, the version, or the usage.
#include "driver/command_line.h"

#include <cstring>

#include "driver/text.h"
#include "pellix_version.h"
#include "platform/platform.h"

namespace pellix {

namespace {

bool endsWord(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool isWord(const char* text, const char* word) {
  const std::size_t length = std::strlen(word);
  return std::strncmp(text, word, length) == 0 && endsWord(text[length]);
}

// An optional sign and at least one digit, then the end or a blank; the value must be a
// device that Tolm can be told of (a number that is not is no device, rather than silently
// another one).
bool readDeviceNumber(const char* p, int& device) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > DEVICE_MAX) return false;
  }
  if (!endsWord(*p)) return false;
  if (negative && value != 0) return false;
  device = static_cast<int>(value);
  return true;
}

}  // namespace

CommandLine readCommandLine(const char* tail) {
  const char* p = tail ? tail : "";
  while (*p && endsWord(*p)) ++p;
  CommandLine line;
  if (*p == '\0') {
    line.request = StartRequest::Device;  // device 0, as a start without a number always was
  } else if (isWord(p, "--version")) {
    line.request = StartRequest::Version;
  } else if (readDeviceNumber(p, line.device)) {
    line.request = StartRequest::Device;
  }
  return line;
}

std::string versionReport() {
  return formatText("pellix %s (build %s)\n", PELLIX_VERSION_TEXT, PELLIX_BUILD_TEXT);
}

std::string usageText(const char* tail) {
  constexpr std::size_t SHOWN = 40;
  std::string given = tail ? tail : "";
  if (given.size() > SHOWN) given = given.substr(0, SHOWN) + "...";
  return formatText(
      "'%s' is not a device number.\n\n"
      "Usage: pellix.exe DEVICE\n"
      "  starts the driver of device DEVICE, a whole number (pellix.exe 5)\n"
      "pellix.exe --version\n"
      "  prints the version and the build\n",
      given.c_str());
}

int answerWithoutStarting(const CommandLine& line, const char* tail) {
  if (line.request == StartRequest::Version) {
    const std::string report = versionReport();
    if (!platform::writeToConsole(report)) platform::messageBox(0, report, USAGE_BOX_TITLE);
    return 0;
  }
  platform::messageBox(0, usageText(tail), USAGE_BOX_TITLE);
  return EXIT_USAGE;
}

}  // namespace pellix
