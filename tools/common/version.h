// --version of our tools: "NAME VERSION" from the project's one version setting.
#pragma once

#include <cstdio>

#include "pellix_version.h"

namespace pellix::tools {

inline void printVersion(const char* tool) { std::printf("%s %s\n", tool, PELLIX_VERSION_TEXT); }

}  // namespace pellix::tools
