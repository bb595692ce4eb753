// The escaping of slot texts in pellixctl's dump lines, so that any byte of a slot text
// survives a line-based file and can be read back exactly.
//
// One dump line is "SLOT<TAB>TEXT<LF>": the slot number in decimal, a tab, the escaped text.
// In the escaped text every byte stands for itself except:
//   backslash -> \\        tab -> \t        line feed -> \n        carriage return -> \r
//   any other byte below 0x20, and every byte from 0x7F up -> \xHH (two lowercase hex digits)
// So the escaped text holds only the printable characters 0x20-0x7E and never a tab.
// Example: slot 12 holding  Studio<TAB>A\B<0x01><0xE9>  is dumped as
//   12<TAB>Studio\tA\\B\x01\xe9
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::tools {

std::string escapeSlotText(std::string_view text);
// The inverse of escapeSlotText; nothing for a malformed escape (a lone backslash at the
// end, an unknown letter after a backslash, or \x without two hex digits); then `badAt`, when
// given, is set to the offset of the backslash that starts the bad escape.
std::optional<std::string> unescapeSlotText(std::string_view escaped, std::size_t* badAt = nullptr);

}  // namespace pellix::tools
