// Finding a device's driver window (see driver_window.h).
#include "driver_window.h"

#include <cstdio>
#include <string>

#include "driver_title.h"

namespace pellix::tools {
namespace {

using GetInfoHwnd = HWND(__cdecl*)(int);

// getInfoHwnd returns only a window that exists and belongs to the process its entry records.
HWND fromTable(int device) {
  static HMODULE library = LoadLibraryA("trelmolib.dll");
  if (library == nullptr) return nullptr;
  // Through the generic function type, which the compiler accepts without a warning.
  auto lookup = reinterpret_cast<GetInfoHwnd>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "getInfoHwnd")));
  return lookup != nullptr ? lookup(device) : nullptr;
}

// "pellixctl" for ...\pellixctl.exe: how the tools start their lines on stderr.
std::string programName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name = path;
  name.erase(0, name.find_last_of("\\/") + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name;
}

struct Search {
  int device;
  HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<Search*>(lParam);
  if (!isDriverWindowOf(window, search->device)) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

bool isDriverWindowOf(HWND window, int device) {
  char className[16] = {};
  char title[64] = {};
  if (GetClassNameA(window, className, sizeof className) == 0) return false;
  GetWindowTextA(window, title, sizeof title);
  return namesDriverOf(className, title, device);
}

HWND findDriverWindowByTitle(int device) {
  Search search{device, nullptr};
  EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND findDriverWindow(int device) {
  HWND window = fromTable(device);
  if (window == nullptr) return findDriverWindowByTitle(device);
  if (isDriverWindowOf(window, device)) return window;
  // Someone else wrote the table: its window is not the device's driver.
  std::fprintf(stderr,
               "%s: the device table names window %p for device %d, which is not its driver; "
               "looking for it by title\n",
               programName().c_str(), static_cast<void*>(window), device);
  return findDriverWindowByTitle(device);
}

}  // namespace pellix::tools
