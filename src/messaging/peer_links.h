// The external driver and external control links: attach, detach, and the Tx/Rx
// questions and orders that an external driver answers in the driver's place.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"
#include "platform/platform.h"

namespace pellix {

// lParam AND 0x7FFF must be the device; kind is TRANSPORT_COPYDATA or TRANSPORT_LIBRARY.
void attachExternalDriver(WindowHandle peer, std::intptr_t lParam, Transport kind);
void detachExternalDriver(std::intptr_t lParam);
// lParam AND 0xBFFF must be the device; always the copy-data transport.
void attachExternalControl(WindowHandle peer, std::intptr_t lParam);
void detachExternalControl(std::intptr_t lParam);

std::intptr_t askExternal(std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t askInternal(std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t goTxRx(std::uintptr_t wParam, std::intptr_t lParam);
void goRxOnly();

}  // namespace pellix
