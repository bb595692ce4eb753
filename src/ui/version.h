// The texts that identify the build: version, build date and build time.
#pragma once

namespace pellix {

// Four decimal numbers separated by dots; set once, in the top CMakeLists.txt.
const char* versionText();
// "Mmm dd yyyy" (day padded with a blank) and "hh:mm:ss", fixed when the driver is built.
const char* buildDateText();
const char* buildTimeText();
// The build's identity, which tells two builds of one version apart: the source revision
// and the build day, e.g. "8e1a3a5c0d12 2026-12-17" (the same as in every --version).
const char* buildIdentityText();

}  // namespace pellix
