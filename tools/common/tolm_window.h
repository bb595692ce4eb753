// Finding Tolm's window the way a driver does: MSG_LOCATE_TOLM broadcast with our window in
// wParam, which Tolm answers, inside the broadcast, by sending MSG_TOLM_HERE with its own
// window. The broadcast passes by a window that does not answer within the wait.
#pragma once

#include <windows.h>

namespace pellix::tools {

// Tolm's window, or null when no Tolm answered. Runs on the calling thread, which must be
// able to own a window.
HWND locateTolm(DWORD waitMs);

}  // namespace pellix::tools
