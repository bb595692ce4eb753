// Finding and reading another process's windows.
#include "driver_windows.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace pellix::systest {

namespace {

// Finds the windows of a process by comparing owner process ids, reads their titles and texts, and
// sends them messages with a time limit. The find functions look once; the waitFor functions
// repeat them through waitUntil until a window appears or the limit passes. EnumWindows hands its
// callback a single integer, so the callbacks reach their state through a pointer in it. The
// windows belong to running processes and can vanish between two calls; the readers start from
// zeroed buffers and then give empty strings.
DWORD windowProcess(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return owner;
}

struct Search {
  const std::function<bool(HWND)>* match;
  HWND found;
};

BOOL CALLBACK searchStep(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  if (!(*search->match)(window)) return TRUE;
  search->found = window;
  // Stopping early makes EnumWindows itself return FALSE, so the result is taken from found and
  // not from its return value.
  return FALSE;
}

// The first top-level window for which `match` holds, in z-order.
HWND findTopLevel(const std::function<bool(HWND)>& match) {
  Search search{&match, nullptr};
  EnumWindows(&searchStep, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK collectStep(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

}  // namespace

std::string describeDesktop() {
  std::vector<HWND> windows;
  EnumWindows(&collectStep, reinterpret_cast<LPARAM>(&windows));
  std::string text;
  for (HWND window : windows) {
    DWORD_PTR ignored = 0;
    // WM_NULL has no effect on the receiver, so this only tests whether its thread takes messages.
    // A window that does not answer costs the report at most about 200 ms.
    const bool answers =
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &ignored) != 0;
    char line[160];
    std::snprintf(line, sizeof line, "  %p class \"%s\" process %lu%s%s title \"", static_cast<void*>(window),
                  windowClass(window).c_str(), static_cast<unsigned long>(windowProcess(window)),
                  answers ? "" : " NOT ANSWERING", IsWindowVisible(window) ? " visible" : "");
    // The title can have 511 characters, so it is added outside the 160-byte buffer.
    text += line + windowTitle(window) + "\"";
    if (windowClass(window) == "#32770") text += " text \"" + messageBoxText(window) + "\"";
    text += '\n';
  }
  return text;
}

std::string windowTitle(HWND window) {
  char text[512] = {};
  // For a window of another process this reads the stored caption without sending a message, so a
  // hung driver cannot block it.
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string windowClass(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

HWND findDriverWindow(DWORD processId) {
  // Other drivers on the desktop can have windows of this class, so each hit is checked for its
  // owner; passing the last hit continues the search behind it.
  for (HWND window = FindWindowExA(nullptr, nullptr, "Pellix", nullptr); window;
       window = FindWindowExA(nullptr, window, "Pellix", nullptr)) {
    if (windowProcess(window) == processId) return window;
  }
  return nullptr;
}

HWND waitForDriverWindow(DWORD processId, std::chrono::milliseconds limit) {
  HWND window = nullptr;
  // The condition stores each result in window, so after a time-out it holds null from the last
  // try.
  waitUntil([&] { return (window = findDriverWindow(processId)) != nullptr; }, limit);
  return window;
}

HWND findMessageBox(DWORD processId, const std::string& title) {
  return findTopLevel([&](HWND window) {
    // Class "#32770" is shared by all standard dialogs, so the owner and the title must match too.
    return windowProcess(window) == processId && windowClass(window) == "#32770" &&
           windowTitle(window) == title;
  });
}

HWND waitForMessageBox(DWORD processId, const std::string& title, std::chrono::milliseconds limit) {
  HWND box = nullptr;
  waitUntil([&] { return (box = findMessageBox(processId, title)) != nullptr; }, limit);
  return box;
}

std::string messageBoxText(HWND box) {
  char text[1024] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  return text;
}

// A wParam of IDOK has 0 in its high word, which is BN_CLICKED: the same command that a click on
// the button sends.
bool dismissMessageBox(HWND box) { return sendBounded(box, WM_COMMAND, IDOK, 0).has_value(); }

std::optional<LRESULT> sendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   std::chrono::milliseconds limit) {
  DWORD_PTR result = 0;
  // Zero from the call means failure or time-out. A window that answers 0 gives an optional
  // holding 0, which callers can tell from nothing.
  if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL,
                           static_cast<UINT>(limit.count()), &result))
    return std::nullopt;
  return static_cast<LRESULT>(result);
}

}  // namespace pellix::systest
