// CreateProcessA for the tests and the bench, which start thousands of processes under Wine.
// Now and then a new Wine process ends in its first moments, before the program in it runs
// (Wine's loader could not set the process up: with address randomisation, its heap on the
// page Wine maps at 0x7ffe0000, about one start in 2,000), and CreateProcess then fails with
// ERROR_INTERNAL_ERROR. scripts/wine-run now runs every Wine program without randomisation;
// should such a start still happen, it is a fault of the platform, not of the program
// started, so it is made again, three times in all; every other failure is returned at once.
// The programs under test start their own helpers with the plain call.
#pragma once

#include <windows.h>

namespace pellix::systest {

inline BOOL createProcessRetrying(const char* application, char* commandLine,
                                  SECURITY_ATTRIBUTES* processAttributes,
                                  SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles,
                                  DWORD flags, void* environment, const char* directory,
                                  STARTUPINFOA* startup, PROCESS_INFORMATION* created) {
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(application, commandLine, processAttributes, threadAttributes,
                       inheritHandles, flags, environment, directory, startup, created))
      return TRUE;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) return FALSE;
    Sleep(50);
  }
}

}  // namespace pellix::systest
