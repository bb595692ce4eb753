// Start-up, the process frame and the one shutdown.
#pragma once

#include <cstdint>
#include <string>

namespace pellix {

// The tail of a full command line: the program name skipped (a quoted name up to and
// including its closing quote, else up to the first character <= 32), then the
// blanks and control characters after it.
const char* commandLineTail(const char* commandLine);

// The process's exit codes: 0 for a close, one code for each start that failed for good,
// so that a watchdog can tell them apart. The error box comes first, as always.
constexpr int EXIT_CLOSED = 0;
constexpr int EXIT_TOLM_NOT_FOUND = 2;
constexpr int EXIT_REGISTRATION_REFUSED = 3;
constexpr int EXIT_DATA_FILE_UNUSABLE = 4;

// The process entry: the device number from the tail (readCommandLine; a tail that names
// no device is answered and starts nothing), the window class, the main window (start-up
// runs inside its creation), trelmo.exe, the message loop. Returns the loop's exit code:
// EXIT_CLOSED, or the cause of a start that failed (0 too when the window class or window
// could not be made), or the answer's code (0 for --version, EXIT_USAGE).
int runDriver(std::uintptr_t instance, const char* tail, int showCommand);
// Starts trelmo.exe hidden unless an instance already serves; says so when it cannot.
void startCompanion();
bool createMainWindow(std::uintptr_t instance);
void initialiseDriver();
void resetDriverState();

// Runs at most once per process: closing flag, close request to an external driver,
// deregistration, lock save, data files closed, quit request. The caller goes on.
void shutdownDriver();
// The shutdown of a start that failed for good: the exit code names the cause. A close
// that came first keeps its code.
void failStart(int exitCode);
// A start that failed for good: its error box ("! Error !"), then failStart. The exit code is
// set before the box shows: a close request that ends the driver while the box is open (its
// shutdown runs inside the box) keeps it.
void failStartWithBox(const std::string& text, int exitCode);

inline constexpr const char* TRELMO_MISSING_TEXT =
    "Pellix requires trelmo.exe in order to support the messaging that some applications "
    "require.\nSome external driver applications may not connect properly\n";

}  // namespace pellix
