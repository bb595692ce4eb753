// The version text. The build stamp's texts are made by every build (build_stamp.cpp.in).
#include "ui/version.h"

#include "pellix_version.h"

namespace pellix {

const char* versionText() { return PELLIX_VERSION_TEXT; }
const char* buildIdentityText() { return PELLIX_BUILD_TEXT; }

}  // namespace pellix
