// Line output of our tools (see output.h).
#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/hex_digit.h"
#include "record.h"

namespace pellix::tools {

void printLine(const char* format, ...) {
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (std::fputs(line, stdout) < 0 || std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0)
    outputFailed("the output", errno);
  recordLine(line);
}

void outputFailed(const char* what, int cause) {
  std::fprintf(stderr, "cannot write %s (%s): it is incomplete, and the tool ends\n", what, std::strerror(cause));
  // Not exit(): it would flush the same output again, and fail again.
  std::_Exit(1);
}

int finishOutput(int code) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || std::fclose(stdout) != 0)
    outputFailed("the output", errno);
  return code;
}

std::string quoted(std::string_view text) { return quotedWith(text, "\\x%02x"); }

std::string quotedWith(std::string_view text, const char* byteEscape) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, byteEscape, c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool unquote(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() < 2 || text.front() != '"') return false;
  size_t i = 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '"' || text[i] == '\\') {
      out += text[i];
    } else if (text[i] == 'x' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
               hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return i + 1 == text.size();  // the closing quote ends the text
}

std::string windowText(HWND window) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  return text;
}

}  // namespace pellix::tools
