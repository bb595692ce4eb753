// Debug trace: the driver's one diagnostic channel (OutputDebugStringA).
#include "ui/trace.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver_state.h"
#include "platform/platform.h"

namespace pellix {

namespace {
constexpr char kPrefix[] = "<ID>-";
constexpr std::size_t kLineBytes = 532;
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kMaxText = kLineBytes - kPrefixLength - 2;  // room for "\n" and NUL

// How a character of a traced text is written: itself, or, for a control character, an
// escape. A text that came from outside (a command, a path) could otherwise end the line
// and write one of its own, or drive the terminal that shows the trace.
std::string shown(unsigned char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c >= 0x20 && c != 0x7F) return std::string(1, static_cast<char>(c));
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", c);
  return escape;
}
}  // namespace

void trace(const std::string& text) {
  if (state().traceEnabled != 1) return;
  std::array<char, kLineBytes> line{};
  std::memcpy(line.data(), kPrefix, kPrefixLength);
  // The text up to its first NUL, escaped, cut where the next character would not fit
  // whole: never in the middle of an escape.
  std::size_t length = 0;
  for (std::size_t i = 0; i < ::strnlen(text.c_str(), text.size()); ++i) {
    const std::string piece = shown(static_cast<unsigned char>(text[i]));
    if (length + piece.size() > kMaxText) break;
    std::memcpy(line.data() + kPrefixLength + length, piece.data(), piece.size());
    length += piece.size();
  }
  line[kPrefixLength + length] = '\n';
  platform::debugOutput(line.data());
}

}  // namespace pellix
