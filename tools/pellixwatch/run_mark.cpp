// The mark of a running watch (see run_mark.h).
#include "run_mark.h"

#include <windows.h>

#include <cstdio>

#include "debug_listener.h"

namespace pellix::tools {

// Any old mark that opens yields a note, even an empty one.
std::string RunMark::begin() {
  std::string note;
  char left[128] = {};
  if (std::FILE* file = std::fopen(path_.c_str(), "rb")) {
    const std::size_t read = std::fread(left, 1, sizeof left - 1, file);
    std::fclose(file);
    left[read] = '\0';
    // The mark's closing newline would otherwise stand inside the note's parentheses.
    for (char& c : left)
      if (c == '\r' || c == '\n') c = '\0';
    note = std::string("the last watch (") + left +
           ") ended without closing: it was killed or crashed, and logged nothing of its end";
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Truncates the old mark, so this must follow the read; if it fails, the note is still returned.
  if (std::FILE* file = std::fopen(path_.c_str(), "wb")) {
    std::fprintf(file, "pid %lu, started %s\n", static_cast<unsigned long>(GetCurrentProcessId()),
                 formatLocalTime(now).c_str());
    std::fclose(file);
  }
  return note;
}

// A mark left behind makes the next begin() report a crash.
void RunMark::end() { DeleteFileA(path_.c_str()); }

}  // namespace pellix::tools
