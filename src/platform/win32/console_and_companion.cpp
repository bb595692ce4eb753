// Two things the entry asks of Windows before or instead of a driver's start: writing the
// version where the caller sees it (pellix.exe is a window program, with no console of
// its own), and whether trelmo.exe already serves.
#include <windows.h>

#include "platform/platform.h"
#include "trelmolib.h"

namespace pellix::platform {

namespace {

bool writeAll(HANDLE out, const std::string& text) {
  DWORD written = 0;
  return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

// A window program gets a standard output only when its starter hands it one (a
// redirection, a pipe); otherwise the text goes to the console of the starting process,
// if it has one.
bool writeToConsole(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (usable(out) && writeAll(out, text)) return true;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (!usable(console)) return false;
  const bool written = writeAll(console, text);
  CloseHandle(console);
  return written;
}

// The window, not the instance mutex: the mutex outlives the window of an instance that is
// ending, and other processes can hold it open without serving.
bool companionServes() { return FindWindowA(TRELMO_WINDOW_CLASS, TRELMO_WINDOW_TITLE) != nullptr; }

}  // namespace pellix::platform
