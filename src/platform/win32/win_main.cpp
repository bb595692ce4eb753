// The Windows entry point of pellix.exe.
#include <windows.h>

#include "driver/lifecycle.h"
#include "platform/win32/step_clock.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  PELLIX_STEP("entry");
  // The tail is taken from the full command line, so that a quoted program name with
  // blanks is skipped the same way on every runtime.
  return pellix::runDriver(reinterpret_cast<std::uintptr_t>(instance),
                           pellix::commandLineTail(GetCommandLineA()), showCommand);
}
