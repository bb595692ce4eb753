// --version of our tools: "NAME VERSION (build REVISION DATE)" from the project's one version
// setting and the build's identity, e.g. "pellixctl 1.0.0.1 (build 8e1a3a5c0d12 2026-12-17)".
#pragma once

#include <cstdio>
#include <string>

#include "pellix_version.h"

namespace pellix::tools {

inline std::string versionLine(const char* tool) {
  return std::string(tool) + " " + PELLIX_VERSION_TEXT + " (build " + PELLIX_BUILD_TEXT + ")\n";
}

inline void printVersion(const char* tool) {
  std::printf("%s %s (build %s)\n", tool, PELLIX_VERSION_TEXT, PELLIX_BUILD_TEXT);
}

}  // namespace pellix::tools
