// Start-up, the process frame and the one shutdown.
#pragma once

#include <cstdint>
#include <string>

namespace pellix {

// The tail of a full command line: the program name skipped (a quoted name up to and
// including its closing quote, else up to the first character <= 32), then the
// blanks and control characters after it.
const char* commandLineTail(const char* commandLine);

// The process entry: device number from the tail (read as atoi reads it), the
// window class, the main window (start-up runs inside its creation), trelmo.exe,
// the message loop. Always returns 0.
int runDriver(std::uintptr_t instance, const char* tail, int showCommand);
bool createMainWindow(std::uintptr_t instance);
void initialiseDriver();
void resetDriverState();

// Runs at most once per process: closing flag, close request to an external driver,
// deregistration, lock save, data files closed, quit request. The caller goes on.
void shutdownDriver();

inline constexpr const char* TRELMO_MISSING_TEXT =
    "Pellix requires trelmo.exe in order to support the messaging that some applications "
    "require.\nSome external driver applications may not connect properly\n";

}  // namespace pellix
