// RARAZAD32.dll, the interface library, loaded at its first use rather than with the
// process: most drivers never use it, and every start pays for each library it loads.
// Its two entries are found by ordinal, as the import library would find them.
#include <windows.h>

#include <cstdio>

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

// Loaded once, on the driver's one thread. A library that cannot be loaded, or lacks an
// entry, is tried once and reported once: each call then fails as a failed call does.
const InterfaceLibrary& interfaceLibrary() {
  static const InterfaceLibrary library = [] {
    InterfaceLibrary loaded;
    HMODULE module = LoadLibraryA("RARAZAD32.dll");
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
  }();
  return library;
}

}  // namespace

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
