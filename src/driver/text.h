// Small text helpers: printf-style formatting into std::string and bounded copies
// into fixed char arrays, so that no input can write past a buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

namespace pellix {

// snprintf into a std::string of exactly the formatted length.
#if defined(__MINGW32__)
#define PELLIX_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define PELLIX_PRINTF_FORMAT printf
#endif
std::string formatText(const char* format, ...) __attribute__((format(PELLIX_PRINTF_FORMAT, 1, 2)));

// Copies at most N - 1 characters of `text` (stopping at its NUL) and terminates;
// the rest of the array is zero-filled.
template <std::size_t N>
void copyBounded(std::array<char, N>& to, const char* text, std::size_t maxChars = N - 1) {
  static_assert(N > 0);
  if (maxChars > N - 1) maxChars = N - 1;
  std::size_t length = text ? ::strnlen(text, maxChars) : 0;
  std::memcpy(to.data(), text ? text : "", length);
  std::memset(to.data() + length, 0, N - length);
}

// The C library's atoi, without its undefined behaviour on overflow: leading white
// space, an optional sign, decimal digits up to the first other character; 0 when
// there are no digits. Values beyond the int32 range saturate.
int parseLeadingInt(const char* text);

std::string toLowerAscii(std::string text);
std::string toUpperAscii(std::string text);

}  // namespace pellix
