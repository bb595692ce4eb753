// The asking side of the watch link (see watch_link.h).
#include "watch_link.h"

#include <cstring>

#include "reply_token.h"

namespace pellix::tools {
namespace {

// The request under way: where its answer goes, and the token that the answer must carry.
struct Asking {
  // Points to a local of askWatch, so it is valid only while that call runs.
  WatchAnswer* answer;
  ReplyToken token;
};

LRESULT CALLBACK askerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  auto* asking = reinterpret_cast<Asking*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  // The shortest answer is 17 bytes: an empty text's NUL and the token. The check also keeps the
  // subtraction below from wrapping round.
  if (asking == nullptr || data == nullptr || data->lpData == nullptr ||
      data->cbData < REPLY_TOKEN_BYTES + 1)
    return 0;
  // Only the answer that ends in our token: "text\0" and the token.
  const char* text = static_cast<const char*>(data->lpData);
  const DWORD textRoom = data->cbData - REPLY_TOKEN_BYTES;
  // For the text "ok", cbData is 19 and textRoom is 3: the NUL is at index 2 and the token starts
  // at index 3.
  if (std::memcmp(text + textRoom, asking->token.data(), REPLY_TOKEN_BYTES) != 0 ||
      text[textRoom - 1] != '\0')
    return 0;
  asking->answer->result = static_cast<int>(data->dwData);
  asking->answer->text.assign(text, strnlen(text, textRoom));
  // The zero also tells askWatch that an answer was taken, and makes a second one fail the null
  // check above.
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);  // one answer per request
  return 1;
}

}  // namespace

// Message-only windows are found only by searching under HWND_MESSAGE.
HWND findWatchWindow() { return FindWindowExA(HWND_MESSAGE, nullptr, WATCH_WINDOW_CLASS, nullptr); }

std::optional<WatchAnswer> askWatch(WatchRequest request, const std::string& argument,
                                    DWORD waitMs) {
  HWND watch = findWatchWindow();
  if (watch == nullptr) return std::nullopt;
  // The class is registered once per process, since registering the same name again would fail.
  static const bool registered = [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = askerProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = WATCH_ASKER_CLASS;
    return RegisterClassA(&windowClass) != 0;
  }();
  if (!registered) return std::nullopt;
  HWND self = CreateWindowExA(0, WATCH_ASKER_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  if (self == nullptr) return std::nullopt;
  const auto token = newReplyToken();
  if (!token) {
    DestroyWindow(self);
    return std::nullopt;
  }
  WatchAnswer answer;
  answer.result = -1;
  Asking asking{&answer, *token};
  // Must be set before the send, because the answer arrives in askerProc while SendMessageTimeoutA
  // is still waiting.
  SetWindowLongPtrA(self, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&asking));
  // The argument, its NUL, then the token.
  std::string block = argument;
  block.push_back('\0');
  block.append(token->data(), token->size());
  COPYDATASTRUCT data{request, static_cast<DWORD>(block.size()), block.data()};
  DWORD_PTR result = 0;
  const bool sent =
      SendMessageTimeoutA(watch, WM_COPYDATA, reinterpret_cast<WPARAM>(self),
                          reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, waitMs, &result) != 0;
  // A delivered request alone is not enough: the pointer is still set when no answer with the
  // token came.
  const bool answered = GetWindowLongPtrA(self, GWLP_USERDATA) == 0;
  // Destroyed before `asking` and `answer` go out of scope, so no late message can reach them
  // through the window.
  DestroyWindow(self);
  if (!sent || !answered) return std::nullopt;
  return answer;
}

}  // namespace pellix::tools
