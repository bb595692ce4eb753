// The command tokenizer (grammar in tokenizer.h).
#include "commands/tokenizer.h"

#include <algorithm>
#include <cstring>

#include "driver/text.h"

namespace pellix {

namespace {

// Appends text[p] to the field unless it is full; a longer field is cut, never overrun.
struct FieldWriter {
  CommandField& field;
  std::size_t length = 0;
  void put(char c) {
    if (length < COMMAND_FIELD_BYTES - 1) field.text[length++] = c;
  }
  void finish() {
    field.text[length] = '\0';
    field.value = parseLeadingInt(field.text.data());
  }
};

}  // namespace

void parseCommandFields(const char* text, int count) {
  count = std::clamp(count, 0, COMMAND_FIELD_COUNT);
  const std::size_t len = std::strlen(text);
  std::size_t p = 3;
  int k = 0;
  auto at = [&](std::size_t i) { return i < len ? text[i] : '\0'; };

  while (k < count && p <= len) {
    while (p < len && text[p] == ' ') ++p;
    FieldWriter field{state().commandFields[k]};
    if (at(p) == '\'') {
      ++p;
      while (p < len && text[p] != '\'') field.put(text[p++]);
      ++p;  // past the closing quote (or past the end when there is none)
    } else {
      while (p < len && text[p] != ' ') field.put(text[p++]);
    }
    field.finish();
    ++k;
    while (p < len && text[p] != ' ') ++p;  // the rest of the word
  }
  for (; k < count; ++k) state().commandFields[k] = CommandField{};
}

}  // namespace pellix
