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

// Handles a message on the driver's own thread whose lParam is the address of a text or
// buffer of the driver's own: the block of a received text envelope, or its own sends.
std::intptr_t handleOwnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// The same for a message that carries a number (a number envelope): an lParam that is a
// number is never taken as an address, whatever the message.
std::intptr_t handleOwnNumberMessage(std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t number);

// MSG_LIBRARY_DELIVERY: the interface library's receive entry hands its delivery to the
// window procedure on this thread; the first call that reaches mainWindowProc while it
// runs is that delivery, a text when the 2074's lParam says so, else a number.
std::intptr_t receiveLibraryDelivery(WindowHandle window, std::uintptr_t wParam,
                                     std::intptr_t lParam);

}  // namespace pellix
