// The text of an INI file with keys set in it, as the system's profile writer sets them: a
// key that its section holds gets its new value on its own line, a missing key is added at the
// end of its section, and a missing section is added at the end of the file. Every other line
// keeps its bytes. The settings are written back as one whole new text (platform.h,
// writeProfileKeys), never key by key into the file in place.
//
// Example: "[Device]\r\nEnableLocks=1\r\n" with Device/Name=Device 5 gives
//          "[Device]\r\nEnableLocks=1\r\nName=Device 5\r\n".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pellix {

// Nothing when the text is not one this writer can keep whole: a UTF-16 file (its byte order
// mark), or a zero byte.
std::optional<std::string> iniTextWithKeys(std::string text,
                                           const std::vector<platform::ProfileKey>& keys);

}  // namespace pellix
