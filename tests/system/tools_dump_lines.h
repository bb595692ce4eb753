// The slot lines of a dump that pellixctl printed: its header and end line (comment lines
// that hold a time and a build) taken out, so that dumps compare by their slots.
#pragma once

#include <string>

namespace pellix::systest {

inline std::string slotLinesOf(const std::string& dump) {
  std::string lines;
  for (std::size_t start = 0; start < dump.size();) {
    std::size_t end = dump.find('\n', start);
    end = end == std::string::npos ? dump.size() : end + 1;
    if (dump[start] != '#') lines.append(dump, start, end - start);
    start = end;
  }
  return lines;
}

}  // namespace pellix::systest
