// pellixwatch status: one line per device of the fleet, or the same as JSON.
//   tolm=present (absent, not-answering: it missed a probe, not-responding: for HangMs)
//   device=5 state=serving pid=288 starts=2 last="exit code=3 (registration refused)"
//   {"tolm":true,"tolmState":"present","devices":[{"device":5,"state":"serving","pid":288,"starts":2,"last":"..."}]}
#include <cstdio>

#include "fleet.h"

namespace pellix::tools {
namespace {

// A text in double quotes, with quotes, backslashes and control characters escaped: the
// same bytes serve the plain lines and JSON.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

const char* stateName(const Device& device) {
  switch (device.state) {
    case DeviceState::Waiting:
      return device.starts == 0 ? "starting" : "restarting";
    case DeviceState::Starting:
      return "starting";
    case DeviceState::Serving:
      return "serving";
    case DeviceState::BoxShown:
      return "box-shown";
    case DeviceState::NotResponding:
      return "not-responding";
    case DeviceState::GivenUp:
      return "given-up";
    case DeviceState::Stopped:
      return "stopped";
  }
  return "?";
}

// A device serves only while its driver answered its last probe and Tolm answers: a driver
// that owes an answer for longer than a probe period is "not-answering" at once, long before
// HangMs ends it, and a fleet that Tolm cannot reach serves no one.
std::string Fleet::status(bool json, bool& notServing) const {
  const std::string tolmState = !tolm_             ? "absent"
                                : tolmHung_        ? "not-responding"
                                : !tolmAnswering() ? "not-answering"
                                                   : "present";
  notServing = tolmState != "present";
  std::string text = json ? "{\"tolm\":" + std::string(tolm_ ? "true" : "false") +
                                ",\"tolmState\":\"" + tolmState + "\",\"devices\":["
                          : "tolm=" + tolmState + "\n";
  bool first = true;
  for (const auto& [number, device] : devices_) {
    const bool running = device.process != nullptr && device.state != DeviceState::NotResponding;
    const char* state = running && device.exitWaitMs > 0 ? "ended"
                        : running && device.owesAnswer && device.silentMs >= config_.probePeriodMs
                            ? "not-answering"
                            : stateName(device);
    if (std::string(state) != "serving") notServing = true;
    if (json) {
      text += std::string(first ? "" : ",") + "{\"device\":" + std::to_string(number) +
              ",\"state\":\"" + state + "\",\"pid\":" + std::to_string(device.processId) +
              ",\"starts\":" + std::to_string(device.starts) + ",\"last\":" + quoted(device.last) +
              "}";
    } else {
      text += "device=" + std::to_string(number) + " state=" + state +
              " pid=" + std::to_string(device.processId) +
              " starts=" + std::to_string(device.starts) + " last=" + quoted(device.last) + "\n";
    }
    first = false;
  }
  return json ? text + "]}\n" : text;
}

}  // namespace pellix::tools
