// One hexadecimal digit's value: the driver reads the numbers of number envelopes with it,
// and the tools read escaped texts back with it (this header needs no part of the logic).
#pragma once

namespace pellix {

// 0-15 for 0-9, a-f and A-F; -1 for any other character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace pellix
