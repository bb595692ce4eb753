// Fuzz target: the command tokenizer. Any bytes as a command, any field count from 1 to
// 10 (the first byte picks it). Every field must be NUL-terminated within its 260 bytes,
// its value must be the leading integer of its text, its text must be what the grammar
// gives, and the entries past the count must be left as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/tokenizer.h"
#include "driver/driver_state.h"

namespace {

using pellix::COMMAND_FIELD_BYTES;
using pellix::COMMAND_FIELD_COUNT;

// atoi as the C library reads a number, with the int32 range saturated.
std::int32_t leadingInt(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value <= 2147483648LL) value = value * 10 + (*p - '0');
  if (negative) value = -value;
  if (value > 2147483647LL) return 2147483647;
  if (value < -2147483648LL) return -2147483647 - 1;
  return static_cast<std::int32_t>(value);
}

// The grammar written out afresh: fields from character 3, separated by blanks; a quoted
// field runs to the next quote; the rest of a word after its field is dropped; fields
// the text does not reach are empty; a field keeps at most 259 characters.
std::vector<std::string> expectedFields(const std::string& text, int count) {
  std::vector<std::string> fields;
  const std::size_t len = text.size();
  std::size_t p = 3;
  for (int k = 0; k < count; ++k) {
    if (p > len) {
      fields.emplace_back();
      continue;
    }
    while (p < len && text[p] == ' ') ++p;
    std::string field;
    if (p < len && text[p] == '\'') {
      const std::size_t close = text.find('\'', p + 1);
      const std::size_t end = close == std::string::npos ? len : close;
      field = text.substr(p + 1, end - p - 1);
      p = end + 1;
    } else {
      const std::size_t end = std::min(text.find(' ', p), len);
      field = text.substr(p, end - p);
      p = end;
    }
    while (p < len && text[p] != ' ') ++p;
    fields.push_back(field.substr(0, COMMAND_FIELD_BYTES - 1));
  }
  return fields;
}

void fail(int k, const char* what) {
  std::fprintf(stderr, "field %d: %s\n", k, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int count = 1 + data[0] % COMMAND_FIELD_COUNT;
  // The command lives in a buffer of exactly its length and a NUL, so that ASan sees
  // any read past it.
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');

  // Every entry is poisoned first: those up to the count must be rewritten, those past
  // it left untouched.
  auto& fields = pellix::state().commandFields;
  for (auto& field : fields) {
    field.text.fill('#');
    field.value = 0x5A5A5A5A;
  }
  pellix::parseCommandFields(text.data(), count);

  const std::vector<std::string> expected = expectedFields(std::string(text.data()), count);
  for (int k = 0; k < COMMAND_FIELD_COUNT; ++k) {
    const auto& field = fields[static_cast<std::size_t>(k)];
    if (k >= count) {
      for (char c : field.text)
        if (c != '#') fail(k + 1, "an entry past the count was written");
      if (field.value != 0x5A5A5A5A) fail(k + 1, "an entry past the count was written");
      continue;
    }
    const void* nul = std::memchr(field.text.data(), 0, COMMAND_FIELD_BYTES);
    if (!nul) fail(k + 1, "no NUL within 260 bytes");
    if (field.value != leadingInt(field.text.data())) fail(k + 1, "value is not atoi of the text");
    if (expected[static_cast<std::size_t>(k)] != field.text.data())
      fail(k + 1, "text differs from the grammar");
  }
  return 0;
}
