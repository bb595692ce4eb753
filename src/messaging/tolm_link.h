// The link with Tolm: locating it, registering the device, the Tx/Rx mode and its
// display, status texts, and the deregistration at shutdown.
#pragma once

#include <string>

namespace pellix {

inline constexpr const char* ERROR_BOX_TITLE = "! Error !";

void attachToTolm();
void deregisterFromTolm();
// Shows m, tells Tolm (MSG_TOLM_SET_MODE), stores m unless it is MODE_QUERY.
// Returns the stored mode.
int setMode(int m);
// The mode in the panel's interface field and the main window's title.
void showMode(int m);
// MSG_TOLM_STATUS_TEXT by a direct send; the text lives until the send returns.
void sendStatusText(const std::string& text);

}  // namespace pellix
