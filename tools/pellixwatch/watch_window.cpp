// The watch's window procedure (see watch_window.h).
#include "watch_window.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "reply_token.h"
#include "watch_link.h"

namespace pellix::tools {
namespace {

constexpr UINT_PTR TICK_TIMER = 1;
constexpr DWORD ANSWER_WAIT_MS = 5000;

Fleet* g_fleet = nullptr;
WatchLog* g_log = nullptr;

std::optional<int> deviceNumber(const std::string& text) {
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || number < 1 || number > 999) return std::nullopt;
  return static_cast<int>(number);
}

WatchAnswer handle(ULONG_PTR request, const std::string& argument) {
  bool notServing = false;
  switch (request) {
    case WATCH_STATUS:
    case WATCH_STATUS_JSON: {
      std::string text = g_fleet->status(request == WATCH_STATUS_JSON, notServing);
      return {notServing ? 1 : 0, text};
    }
    case WATCH_START:
    case WATCH_STOP: {
      // "7", or for a start "7 --add": a device outside Devices joins the fleet only when
      // that is asked for, not by a slip of the finger.
      const std::size_t space = argument.find(' ');
      const std::string text = argument.substr(0, space);
      const bool add = request == WATCH_START && space != std::string::npos &&
                       argument.substr(space + 1) == "--add";
      if (space != std::string::npos && !add)
        return {2, "'" + argument + "' is not a device number from 1 to 999\n"};
      auto number = deviceNumber(text);
      if (!number) return {2, "'" + argument + "' is not a device number from 1 to 999\n"};
      if (request == WATCH_STOP && !g_fleet->keeps(*number))
        return {2, "device " + text + " is not in the fleet\n"};
      if (!add && !g_fleet->keeps(*number))
        return {2, "device " + text + " is not in the fleet (Devices); 'pellixwatch start " + text +
                       " --add' adds it until the watch ends\n"};
      return {0, (request == WATCH_START ? g_fleet->startDevice(*number)
                                         : g_fleet->stopDevice(*number)) +
                     "\n"};
    }
    case WATCH_LOG_PATH:
      return {0, g_log->path()};
    default:
      return {2, "unknown request\n"};
  }
}

// Only an asker's window of another process gets an answer: the answer is itself a request
// to the window named in wParam, so answering the watch's own window would recurse without
// end, and answering any other window would send it text it never asked for.
bool isAsker(HWND window) {
  char className[32] = {};
  DWORD processId = 0;
  return window != nullptr && GetWindowThreadProcessId(window, &processId) != 0 &&
         processId != GetCurrentProcessId() &&
         GetClassNameA(window, className, sizeof className) != 0 &&
         std::strcmp(className, WATCH_ASKER_CLASS) == 0;
}

// The request's answer goes back to the asker's window before this send returns, carrying
// the asker's token (the 16 bytes after the argument's NUL) after its own text's NUL.
LRESULT onRequest(HWND self, HWND asker, const COPYDATASTRUCT* data) {
  if (data == nullptr || !isAsker(asker)) return 0;
  const char* block = static_cast<const char*>(data->lpData);
  const std::string argument(block != nullptr ? block : "",
                             block != nullptr ? strnlen(block, data->cbData) : 0);
  WatchAnswer answer = handle(data->dwData, argument);
  std::string answerBlock = answer.text;
  answerBlock.push_back('\0');
  if (block != nullptr && data->cbData >= argument.size() + 1 + REPLY_TOKEN_BYTES)
    answerBlock.append(block + argument.size() + 1, REPLY_TOKEN_BYTES);
  COPYDATASTRUCT reply{static_cast<ULONG_PTR>(answer.result),
                       static_cast<DWORD>(answerBlock.size()), answerBlock.data()};
  DWORD_PTR result = 0;
  SendMessageTimeoutA(asker, WM_COPYDATA, reinterpret_cast<WPARAM>(self),
                      reinterpret_cast<LPARAM>(&reply), SMTO_ABORTIFHUNG, ANSWER_WAIT_MS, &result);
  return 1;
}

LRESULT CALLBACK watchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      g_fleet->tick();
      g_log->retry();  // lines that wait for space in LogFolder
      return 0;
    case WM_COPYDATA:
      return onRequest(window, reinterpret_cast<HWND>(wParam),
                       reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_CLOSE:
      PostQuitMessage(static_cast<int>(QUIT_CLOSE));
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

HWND createWatchWindow(Fleet& fleet, WatchLog& log) {
  g_fleet = &fleet;
  g_log = &log;
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = watchProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = WATCH_WINDOW_CLASS;
  if (!RegisterClassA(&windowClass)) return nullptr;
  HWND window = CreateWindowExA(0, WATCH_WINDOW_CLASS, "Pellix fleet watch", 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window != nullptr) SetTimer(window, TICK_TIMER, TICK_MS, nullptr);
  return window;
}

}  // namespace pellix::tools
