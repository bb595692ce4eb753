// The main window procedure: every message of the control system enters here.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pellix {

// The window procedure as the platform calls it. A text or buffer in the lParam of a
// message that arrives this way is never read or written: in a message from another
// thread or process it is not an address in this process.
std::intptr_t mainWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam);

// Handles a message on the driver's own thread, from a text or buffer of its own: the
// block of a received envelope, or the driver's own sends to itself.
std::intptr_t handleOwnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// The interface library's receive entry hands its delivery to the window procedure on
// this thread; the first call that reaches mainWindowProc while it runs is that delivery.
std::intptr_t receiveLibraryDelivery(WindowHandle window, std::uintptr_t wParam,
                                     std::intptr_t lParam);

}  // namespace pellix
