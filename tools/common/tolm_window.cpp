// Locating Tolm (see tolm_window.h): a message-only window of our own takes Tolm's answer.
#include "tolm_window.h"

#include "messaging/messages.h"

namespace pellix::tools {
namespace {

// Finds Tolm by broadcasting from a short-lived message-only window. locatorProc leaves the answer
// in that window's user data, where locateTolm picks it up once the broadcast returns.
constexpr char LOCATOR_CLASS[] = "PellixTolmLocator";

LRESULT CALLBACK locatorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MSG_TOLM_HERE) {
    // A later answer replaces an earlier one.
    SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND locateTolm(DWORD waitMs) {
  static const bool registered = [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = locatorProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = LOCATOR_CLASS;
    return RegisterClassA(&windowClass) != 0;
  }();
  if (!registered) return nullptr;
  HWND self = CreateWindowExA(0, LOCATOR_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  if (self == nullptr) return nullptr;
  DWORD_PTR answer = 0;
  // For a broadcast the wait applies to each window separately, so the whole call can take longer
  // than waitMs.
  SendMessageTimeoutA(HWND_BROADCAST, MSG_LOCATE_TOLM, reinterpret_cast<WPARAM>(self), 4,
                      SMTO_ABORTIFHUNG | SMTO_NORMAL, waitMs, &answer);
  // User data starts at zero, so without an answer this is null.
  HWND tolm = reinterpret_cast<HWND>(GetWindowLongPtrA(self, GWLP_USERDATA));
  DestroyWindow(self);
  return tolm != nullptr && IsWindow(tolm) ? tolm : nullptr;
}

}  // namespace pellix::tools
