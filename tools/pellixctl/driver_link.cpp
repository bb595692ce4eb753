// DriverLink: the reply window and the bounded sends (see driver_link.h).
#include "driver_link.h"

#include <algorithm>

#include "driver_window.h"
#include "envelope.h"
#include "resources/resource_ids.h"

namespace pellix::tools {
namespace {

constexpr char REPLY_CLASS[] = "PellixCtlReplies";

// The one reply store of the process: pellixctl sends one envelope at a time, and takes
// only the reply that carries its request's token back.
ReplyStore g_replies;

// A request that reaches us is answered with result 0 and its block unchanged.
int refuseRequest(HWND, Envelope&) { return 0; }

LRESULT CALLBACK replyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA)
    return receiveCopyData(window, wParam, lParam, g_replies, refuseRequest);
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND createReplyWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = replyWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = REPLY_CLASS;
  RegisterClassA(&windowClass);
  // Message-only: no broadcast or window enumeration reaches it.
  return CreateWindowExA(0, REPLY_CLASS, "pellixctl", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         windowClass.hInstance, nullptr);
}

// A field of the panel, a child dialog of the driver's main window; null when either is missing.
HWND panelField(HWND driver, int field) {
  const HWND panel = FindWindowExA(driver, nullptr, "#32770", nullptr);
  return panel != nullptr ? GetDlgItem(panel, field) : nullptr;
}

}  // namespace

std::optional<std::string> panelTextOf(HWND driver, int field, UINT timeoutMs) {
  // WM_GETTEXT carries the field's text across.
  const HWND control = panelField(driver, field);
  if (control == nullptr) return std::nullopt;
  char text[256] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_NORMAL, timeoutMs, &length))
    return std::nullopt;
  return std::string(text, std::min<size_t>(length, sizeof text - 1));
}

DriverLink::DriverLink(int device) : driver_(findDriverWindow(device)) {
  if (driver_ != nullptr) window_ = createReplyWindow();
  if (window_ == nullptr) driver_ = nullptr;
}

DriverLink::~DriverLink() {
  if (window_ != nullptr) DestroyWindow(window_);
}

std::optional<EnvelopeAnswer> DriverLink::sendText(unsigned message, unsigned wParam,
                                                   std::string_view text) {
  // The reply envelope reaches our window while we wait inside the send. Every text that
  // pellixctl sends leaves room for the token, so an answer without proof is none.
  auto reply = sendRequest(driver_, window_, textEnvelope(message, wParam, text), g_replies);
  if (!reply || !reply->proven) return std::nullopt;
  return EnvelopeAnswer{reply->result, reply->text};
}

std::optional<std::string> DriverLink::panelText(int field) const {
  return panelTextOf(driver_, field);
}

bool DriverLink::panelUp() const { return panelField(driver_, IDC_CONTROL_STATE) != nullptr; }

std::optional<LRESULT> DriverLink::sendPlain(UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(driver_, message, wParam, lParam, SMTO_NORMAL, SEND_TIMEOUT_MS, &result))
    return std::nullopt;
  return static_cast<LRESULT>(result);
}

}  // namespace pellix::tools
