// RARAZAD32.dll, the interface library, loaded at its first use rather than with the
// process: most drivers never use it, and every start pays for each library it loads.
// Its two entries are found by ordinal, as the import library would find them.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "rarazad32.h"

namespace pellix::platform {

namespace {

using SendEntry = int(__cdecl*)(HWND, int, int, LPARAM, int, int);
using ReceiveEntry = int(__cdecl*)(HWND, WPARAM, LPARAM);

struct InterfaceLibrary {
  SendEntry send = nullptr;
  ReceiveEntry receive = nullptr;
};

// GetProcAddress hands back a generic pointer; the entries' types are the header's.
template <typename Entry>
Entry entryAt(HMODULE library, int ordinal) {
  return reinterpret_cast<Entry>(
      reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal))));
}

// The library beside pellix.exe, and no other: the one shipped with it. A file of that name
// in the current folder or on PATH is never loaded (the search of a bare name would find
// it when the program's folder has none).
std::string besideProgram(const char* file) {
  std::string path(32768, '\0');
  const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  path.erase(path.find_last_of('\\') + 1);
  path.append(file);
  return path;
}

InterfaceLibrary loadInterfaceLibrary() {
  InterfaceLibrary loaded;
  const std::string path = besideProgram("RARAZAD32.dll");
  HMODULE module =
      path.empty() ? nullptr : LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module) {
    loaded.send = entryAt<SendEntry>(module, RARAZAD_ORDINAL_SEND);
    loaded.receive = entryAt<ReceiveEntry>(module, RARAZAD_ORDINAL_RECEIVE);
  }
  if (!loaded.send || !loaded.receive) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Pellix cannot load RARAZAD32.dll (error %lu): its messages fail\n",
                  static_cast<unsigned long>(GetLastError()));
    OutputDebugStringA(text);
    loaded = {};
  }
  return loaded;
}

// Loaded once, on the driver's one thread. A library that cannot be loaded, or lacks an
// entry, is tried once and reported once: each call then fails as a failed call does. The
// library's own start-up code can send the driver a message that needs the library: that
// use, nested in the load, finds no entries and fails the same way, rather than waiting for
// the load it is part of (a local static's guard would wait for ever).
const InterfaceLibrary& interfaceLibrary() {
  static bool tried = false;
  static InterfaceLibrary library;
  if (!tried) {
    tried = true;
    library = loadInterfaceLibrary();
  }
  return library;
}

}  // namespace

bool libraryLoaded() { return interfaceLibrary().receive != nullptr; }

std::intptr_t librarySend(WindowHandle target, int message, int wParam, std::intptr_t lParam,
                          int textFlag, int textLength) {
  const SendEntry send = interfaceLibrary().send;
  if (!send) return 0;
  return send(reinterpret_cast<HWND>(target), message, wParam, lParam, textFlag, textLength);
}

std::intptr_t libraryReceive(WindowHandle mainWindow, std::uintptr_t wParam, std::intptr_t lParam) {
  const ReceiveEntry receive = interfaceLibrary().receive;
  if (!receive) return 0;
  return receive(reinterpret_cast<HWND>(mainWindow), wParam, lParam);
}

}  // namespace pellix::platform
