// The About box (dialog "ABOUT"): title, version line, build date and time, build identity,
// credits, icon.
#pragma once

#include "platform/platform.h"

namespace pellix {

void showAboutBox();
// WM_INITDIALOG of the About box: fills the build and version lines, traces the version.
void aboutBoxInit(WindowHandle dialog);

inline constexpr const char* MAKERS_NOTICE = " (c) Pellix";

}  // namespace pellix
