// The dump escaping of slot texts (format in escape.h).
#include "escape.h"

#include <cstdio>

#include "driver/hex_digit.h"

namespace pellix::tools {

std::string escapeSlotText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a signed char would turn byte 0xE9 negative and %02x would print it as
  // ffffffe9 instead of e9.
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::optional<std::string> unescapeSlotText(std::string_view escaped, std::size_t* badAt) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // Any byte but a backslash passes through unchecked, even a raw tab or one past 0x7E, so a
    // caller that wants strict input must test for those itself.
    if (escaped[i] != '\\') {
      out += escaped[i];
      continue;
    }
    // Set before the escape is checked, so good escapes move it too; it means something only when
    // the result is empty.
    if (badAt != nullptr) *badAt = i;
    if (++i == escaped.size()) return std::nullopt;
    switch (escaped[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        // i stands on the x and both digits must follow: for \x4, i is 1 and the size 3, so 3 >= 3
        // fails.
        if (i + 2 >= escaped.size()) return std::nullopt;
        int high = hexDigitValue(escaped[i + 1]);
        int low = hexDigitValue(escaped[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace pellix::tools
