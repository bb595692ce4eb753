// Finding a device's driver window (see driver_window.h).
#include "driver_window.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace pellix::tools {
namespace {

using GetInfoHwnd = HWND(__cdecl*)(int);

HWND fromTable(int device) {
  static HMODULE library = LoadLibraryA("trelmolib.dll");
  if (library == nullptr) return nullptr;
  // Through the generic function type, which the compiler accepts without a warning.
  auto lookup = reinterpret_cast<GetInfoHwnd>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "getInfoHwnd")));
  return lookup != nullptr ? lookup(device) : nullptr;
}

bool isDriverOf(HWND window, const char* prefix) {
  char className[16] = {};
  char title[64] = {};
  if (GetClassNameA(window, className, sizeof className) == 0 ||
      std::strcmp(className, "Pellix") != 0)
    return false;
  GetWindowTextA(window, title, sizeof title);
  size_t length = std::strlen(prefix);
  // "ID_005" must not match "ID_0051 ...".
  return std::strncmp(title, prefix, length) == 0 &&
         !std::isdigit(static_cast<unsigned char>(title[length]));
}

struct Search {
  char prefix[24];
  HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<Search*>(lParam);
  if (!isDriverOf(window, search->prefix)) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

HWND findDriverWindowByTitle(int device) {
  Search search{};
  std::snprintf(search.prefix, sizeof search.prefix, "ID_%03d", device);
  EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND findDriverWindow(int device) {
  HWND window = fromTable(device);
  return window != nullptr ? window : findDriverWindowByTitle(device);
}

}  // namespace pellix::tools
