// The About box's texts.
#include "ui/about.h"

#include "driver/driver_state.h"
#include "driver/text.h"
#include "resources/resource_ids.h"
#include "ui/trace.h"
#include "ui/version.h"

namespace pellix {

namespace {
// Each line is built in 64 bytes: at most 63 characters.
std::string line64(std::string text) {
  if (text.size() > 63) text.resize(63);
  return text;
}
}  // namespace

void showAboutBox() { platform::showAboutBox(state().mainWindow); }

void aboutBoxInit(WindowHandle dialog) {
  platform::setControlText(dialog, IDC_ABOUT_BUILD,
                           line64(formatText("%s - %s", buildDateText(), buildTimeText())));
  // Under the date, the identity that --version prints too: a mixed fleet shows here.
  platform::setControlText(dialog, IDC_ABOUT_IDENTITY,
                           line64(formatText("Build %s", buildIdentityText())));
  const std::string version = line64(formatText("Version %s%s", versionText(), MAKERS_NOTICE));
  platform::setControlText(dialog, IDC_ABOUT_VERSION, version);
  trace(version);
}

}  // namespace pellix
