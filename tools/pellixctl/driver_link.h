// pellixctl's way to one driver: find its window, send it envelopes and plain messages,
// and take the reply envelopes. Every send is bounded (SEND_TIMEOUT_MS), so a hung or
// vanished driver ends a command with a failure instead of holding it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace pellix::tools {

// What came back for one envelope: the reply's result (its low 16 bits) and the text of
// its block up to the first NUL.
struct EnvelopeAnswer {
  int result = 0;
  std::string text;
};

// A panel field's text of the driver whose main window is `driver` (see DriverLink).
std::optional<std::string> panelTextOf(HWND driver, int field, UINT timeoutMs = 10000);

class DriverLink {
 public:
  // Finds the device's driver through trelmolib's table, then by window title.
  explicit DriverLink(int device);
  ~DriverLink();
  DriverLink(const DriverLink&) = delete;
  DriverLink& operator=(const DriverLink&) = delete;

  bool found() const { return driver_ != nullptr; }
  HWND driverWindow() const { return driver_; }

  // `text` (at most PROVEN_TEXT_MAX characters) as message `message` with `wParam` in a text
  // envelope with a new token. Nothing when the driver did not take the envelope or no reply
  // envelope carried the token back: a reply that another program sent counts for nothing.
  std::optional<EnvelopeAnswer> sendText(unsigned message, unsigned wParam, std::string_view text);
  // A plain message with numbers only; the driver's result, or nothing when it did not answer.
  std::optional<LRESULT> sendPlain(UINT message, WPARAM wParam, LPARAM lParam);
  // The text of one of the panel's fields (IDC_... of resource_ids.h), as the operator sees
  // it; nothing when the panel or the field is missing or the driver did not answer.
  std::optional<std::string> panelText(int field) const;
  // Whether the driver's panel is there (no message is sent). The driver makes it once its
  // data files are open: before that, a slot read answers an empty text and a write changes
  // nothing.
  bool panelUp() const;

 private:
  HWND driver_ = nullptr;
  HWND window_ = nullptr;  // ours: a message-only window that receives the replies
};

}  // namespace pellix::tools
