// Version and build-stamp texts. __DATE__ and __TIME__ have exactly the forms the
// About box shows ("Dec  5 2026", "14:03:59").
#include "ui/version.h"

#include "pellix_version.h"

namespace pellix {

const char* versionText() { return PELLIX_VERSION_TEXT; }
const char* buildDateText() { return __DATE__; }
const char* buildTimeText() { return __TIME__; }

}  // namespace pellix
