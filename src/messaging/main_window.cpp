// The main window's message table. Each case is one call; the numbers are compared
// in all 32 bits, and every number not in the table gets the default handling.
#include "messaging/main_window.h"

#include "driver/driver_state.h"
#include "driver/shutdown.h"
#include "messaging/messages.h"

namespace pellix {

std::intptr_t mainWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  DriverState& s = state();
  switch (message) {
    case MSG_WM_CREATE: platform::setInfoHwnd(s.deviceNumber, window); return 0;
    case MSG_WM_DESTROY: platform::setInfoHwnd(s.deviceNumber, 0); return 0;
    case MSG_WM_CLOSE: shutdownDriver(); return 0;
    case MSG_WM_COMMAND: return 0;
    case MSG_TOLM_HERE: s.tolmWindow = wParam; return 0;
    case MSG_GET_REFERENCE: return s.tolmReference;
    case MSG_CLOSE_DRIVER: shutdownDriver(); return 0;
    default: return platform::defaultWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace pellix
