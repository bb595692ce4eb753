// The checksum that a dump's end line carries: SHA-256, computed by the system's own
// implementation (BCrypt), written as 64 lowercase hex digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellix::tools {

// The SHA-256 of `bytes` in hex; nothing when the system's implementation cannot be had.
std::optional<std::string> sha256Hex(std::string_view bytes);

}  // namespace pellix::tools
