// The command tokenizer: splits a command's parameters into commandFields.
//
// A command is a two-character verb, a separator, and blank-separated fields from
// character 3. A field that begins with a single quote runs to the next quote and may
// hold blanks; there is no escape. Whatever follows a closing quote up to the next
// blank is dropped. Example, count 3:  IW 5 'Studio 1 Live' 12
//   field 1 "5" (5), field 2 "Studio 1 Live" (0), field 3 "12" (12).
// Fields the text does not reach come out empty with value 0. A field longer than
// 259 characters is cut there.
#pragma once

#include "driver/driver_state.h"

namespace pellix {

void parseCommandFields(const char* text, int count);

// Entry k (1 to 10) of the last parse.
inline const CommandField& commandField(int k) { return state().commandFields[k - 1]; }

}  // namespace pellix
