// The main window procedure: every message of the control system enters here.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pellix {

std::intptr_t mainWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam);

}  // namespace pellix
