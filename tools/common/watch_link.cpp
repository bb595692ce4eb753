// The asking side of the watch link (see watch_link.h).
#include "watch_link.h"

namespace pellix::tools {
namespace {

LRESULT CALLBACK askerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  auto* answer = reinterpret_cast<WatchAnswer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (answer == nullptr || data == nullptr) return 0;
  answer->result = static_cast<int>(data->dwData);
  const char* text = static_cast<const char*>(data->lpData);
  answer->text.assign(text != nullptr ? text : "",
                      text != nullptr ? strnlen(text, data->cbData) : 0);
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);  // one answer per request
  return 1;
}

}  // namespace

HWND findWatchWindow() { return FindWindowExA(HWND_MESSAGE, nullptr, WATCH_WINDOW_CLASS, nullptr); }

std::optional<WatchAnswer> askWatch(WatchRequest request, const std::string& argument,
                                    DWORD waitMs) {
  HWND watch = findWatchWindow();
  if (watch == nullptr) return std::nullopt;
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
  WatchAnswer answer;
  answer.result = -1;
  SetWindowLongPtrA(self, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&answer));
  std::string block = argument;
  COPYDATASTRUCT data{request, static_cast<DWORD>(block.size() + 1), block.data()};
  DWORD_PTR result = 0;
  const bool sent =
      SendMessageTimeoutA(watch, WM_COPYDATA, reinterpret_cast<WPARAM>(self),
                          reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, waitMs, &result) != 0;
  const bool answered = GetWindowLongPtrA(self, GWLP_USERDATA) == 0;
  DestroyWindow(self);
  if (!sent || !answered) return std::nullopt;
  return answer;
}

}  // namespace pellix::tools
