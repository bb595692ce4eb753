// The texts that identify the build: version, build date and build time.
#pragma once

namespace pellix {

// Four decimal numbers separated by dots; set once, in the top CMakeLists.txt.
const char* versionText();
// "Mmm dd yyyy" (day padded with a blank) and "hh:mm:ss", fixed when the driver is built.
const char* buildDateText();
const char* buildTimeText();

}  // namespace pellix
