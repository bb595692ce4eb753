// Scanning the desktop for the drivers' windows and boxes (see driver_windows.h).
#include "driver_windows.h"

#include <cstdio>
#include <cstring>

#include "driver_title.h"

namespace pellix::tools {
namespace {

constexpr char BOX_CLASS[] = "#32770";
constexpr char BOX_TITLE[] = "! Error !";

BOOL CALLBACK visit(HWND window, LPARAM lParam) {
  auto* found = reinterpret_cast<DesktopWindows*>(lParam);
  char className[16] = {};
  if (GetClassNameA(window, className, sizeof className) == 0) return TRUE;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (std::strcmp(className, DRIVER_WINDOW_CLASS) == 0) {
    found->drivers.emplace(processId, window);
  } else if (std::strcmp(className, BOX_CLASS) == 0) {
    char title[32] = {};
    GetWindowTextA(window, title, sizeof title);
    if (std::strcmp(title, BOX_TITLE) == 0) found->boxes.emplace(processId, window);
  }
  return TRUE;
}

}  // namespace

DesktopWindows scanDesktop() {
  DesktopWindows found;
  EnumWindows(visit, reinterpret_cast<LPARAM>(&found));
  return found;
}

// InternalGetWindowText reads the text that the window keeps, without a message: a
// WM_GETTEXT (GetDlgItemText) to a box whose driver hangs would hold the watch until the
// driver ends.
std::string boxText(HWND box) {
  HWND message = GetDlgItem(box, 0xFFFF);
  wchar_t text[1024] = {};
  if (message == nullptr || InternalGetWindowText(message, text, 1024) <= 0) return "";
  char ansi[2048] = {};
  WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, sizeof ansi, nullptr, nullptr);
  return ansi;
}

std::optional<int> deviceOfWindow(HWND window) {
  char title[64] = {};
  GetWindowTextA(window, title, sizeof title);
  int device = 0;
  if (std::sscanf(title, "ID_%d", &device) != 1 || device <= 0) return std::nullopt;
  return device;
}

}  // namespace pellix::tools
