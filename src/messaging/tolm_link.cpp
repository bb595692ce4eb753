// The Tolm link: attach, registration, mode, status texts, deregistration.
#include "messaging/tolm_link.h"

#include "driver/driver_state.h"
#include "driver/lifecycle.h"
#include "driver/text.h"
#include "messaging/messages.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "ui/title.h"
#include "ui/trace.h"

namespace pellix {

namespace {

// The locates go to every top-level window, of any program: one that does not answer
// (a hung program) is given this long, then passed by, so that it cannot stop the start.
// Tolm answers inside the send, well within it.
constexpr unsigned kLocateWaitMs = 3000;

// MSG_LOCATE_TOLM_FALLBACK lies in the private message range (WM_USER to 0xBFFF),
// which neither Windows nor Wine delivers through HWND_BROADCAST: SendMessage returns
// at once having sent nothing. So it goes to each top-level window of a snapshot in
// turn, stopping as soon as Tolm has announced itself.
void locateTolmByFallback() {
  DriverState& s = state();
  for (WindowHandle window : platform::topLevelWindows()) {
    if (s.tolmWindow) return;
    platform::sendMessageBounded(window, MSG_LOCATE_TOLM_FALLBACK, s.mainWindow, 0, kLocateWaitMs);
  }
}

const char* refusalText(std::intptr_t result) {
  switch (result) {
    case TOLM_REGISTER_INVALID_ID:
      return "Request refused - ID supplied is invalid";
    case TOLM_REGISTER_ALREADY_REGISTERED:
      return "Request refused - A driver has already registered this Id";
    case TOLM_REGISTER_NOT_DRIVER_MODE:
      return "Request refused - Tolm has not been enabled in Driver Mode";
    default:
      return nullptr;
  }
}

}  // namespace

void attachToTolm() {
  DriverState& s = state();
  trace("Trying to attach to Tolm");
  platform::broadcastMessage(MSG_LOCATE_TOLM, s.mainWindow, 4, kLocateWaitMs);
  if (!s.tolmWindow) locateTolmByFallback();
  if (!s.tolmWindow) {
    failStartWithBox("Cannot find Orvik Interface V3Tolm or V4Tolm", EXIT_TOLM_NOT_FOUND);
    return;
  }

  s.tolmReference =
      static_cast<std::int32_t>(platform::sendMessage(s.tolmWindow, MSG_GET_REFERENCE, 0, 0));
  trace(formatText("Tolm handle 0x%04llx", static_cast<unsigned long long>(s.tolmWindow)));
  trace(formatText("Attempting to register device %d", s.deviceNumber));
  const std::intptr_t result = platform::sendMessage(
      s.tolmWindow, MSG_TOLM_REGISTER, s.mainWindow,
      static_cast<std::intptr_t>(static_cast<std::uint32_t>(s.deviceNumber) | 0x8000u));

  if (result == TOLM_REGISTER_OK) {
    s.mode = MODE_TXRX;
  } else if (const char* text = refusalText(result)) {
    s.mode = MODE_NONE;
    failStartWithBox(text, EXIT_REGISTRATION_REFUSED);
  } else {
    failStart(EXIT_REGISTRATION_REFUSED);
  }

  // Also after a refusal: the shutdown above only asked the loop to end.
  if (s.startupMode == MODE_RX_ONLY) {
    s.mode = MODE_RX_ONLY;
    setMode(MODE_RX_ONLY);
  }
}

void deregisterFromTolm() {
  DriverState& s = state();
  platform::sendMessage(s.tolmWindow, MSG_TOLM_DEREGISTER, s.mainWindow, 0);
}

int setMode(int m) {
  DriverState& s = state();
  showMode(m);
  platform::sendMessage(s.tolmWindow, MSG_TOLM_SET_MODE, static_cast<std::uintptr_t>(m),
                        s.deviceNumber);
  if (m == MODE_QUERY) return s.mode;
  s.mode = m;
  return m;
}

void showMode(int m) {
  if (m == MODE_QUERY) return;
  const char* field = "Error!";
  const char* titleWord = "Unknown Mode!";
  if (m == MODE_RX_ONLY) {
    field = "Rx Only";
    titleWord = "RxOnly";
  } else if (m == MODE_TXRX || m == 3) {
    field = "Tx/Rx";
    titleWord = "TXRX";
  }
  platform::setControlText(state().panelWindow, IDC_INTERFACE_MODE, field);
  showTitle(titleWord);
}

void sendStatusText(const std::string& text) {
  platform::sendMessage(state().tolmWindow, MSG_TOLM_STATUS_TEXT, 0,
                        reinterpret_cast<std::intptr_t>(text.c_str()));
}

}  // namespace pellix
