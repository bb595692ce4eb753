// Debug trace: the driver's one diagnostic channel (OutputDebugStringA).
#include "ui/trace.h"

#include <array>
#include <cstring>

#include "driver/driver_state.h"
#include "platform/platform.h"

namespace pellix {

namespace {
constexpr char kPrefix[] = "<ID>-";
constexpr std::size_t kLineBytes = 532;
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kMaxText = kLineBytes - kPrefixLength - 2;  // room for "\n" and NUL
}  // namespace

void trace(const std::string& text) {
  if (state().traceEnabled != 1) return;
  std::array<char, kLineBytes> line{};
  std::size_t length = std::min(::strnlen(text.c_str(), text.size()), kMaxText);
  std::memcpy(line.data(), kPrefix, kPrefixLength);
  std::memcpy(line.data() + kPrefixLength, text.data(), length);
  line[kPrefixLength + length] = '\n';
  platform::debugOutput(line.data());
}

}  // namespace pellix
