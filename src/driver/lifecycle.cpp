// The process frame: entry, start-up order, and shutdown.
#include "driver/lifecycle.h"

#include "driver/command_line.h"
#include "driver/config.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/messages.h"
#include "messaging/tolm_link.h"
#include "platform/platform.h"
#include "store/lock_table.h"
#include "store/slot_files.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/trace.h"

namespace pellix {

const char* commandLineTail(const char* commandLine) {
  const char* p = commandLine ? commandLine : "";
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (static_cast<unsigned char>(*p) > ' ') ++p;
  }
  while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
  return p;
}

int runDriver(std::uintptr_t instance, const char* tail, int /*showCommand*/) {
  const CommandLine line = readCommandLine(tail);
  if (line.request != StartRequest::Device) return answerWithoutStarting(line, tail);
  state().deviceNumber = line.device;
  if (!platform::registerMainWindowClass(instance)) return 0;
  if (!createMainWindow(instance)) return 0;
  startCompanion();
  return platform::runMessageLoop();
}

// trelmo.exe keeps one instance: when one already serves, a second would only end at its
// instance mutex, at the cost of a process start in every driver's start-up.
void startCompanion() {
  if (platform::companionServes()) return;
  if (!platform::startProgramHidden("trelmo.exe")) platform::debugOutput(TRELMO_MISSING_TEXT);
}

bool createMainWindow(std::uintptr_t instance) {
  DriverState& s = state();
  s.moduleInstance = instance;
  WindowHandle window = platform::createMainWindow(instance);
  if (!window) return false;
  s.mainWindow = window;
  initialiseDriver();
  return true;
}

// The start-up, in this order: the start values; the configuration, which the later steps
// read; the attach to Tolm; the lock table; the slot files; the panel, which shows slot 1
// and its lock and so comes last. Each step runs when the one before has returned, also
// after a step has begun the shutdown: the quit request only takes effect once the
// message loop runs.
void initialiseDriver() {
  resetDriverState();
  loadConfiguration();
  // An INI that exists but cannot be read fails the start before Tolm hears of the device
  // and before the lock table is read under the wrong EnableLocks.
  if (state().closing) return;
  attachToTolm();
  loadLockTable();
  openSlotFiles();
  createPanel();
}

void resetDriverState() {
  DriverState& s = state();
  s.closing = false;
  s.traceEnabled = 1;
  s.externalDriver.transport = TRANSPORT_DIRECT;
  s.externalControl.transport = TRANSPORT_DIRECT;
  s.tolmTransport = TRANSPORT_COPYDATA;
  s.externalDriver.window = 0;
  resetMenu();
}

void shutdownDriver() {
  DriverState& s = state();
  if (s.closing) return;
  s.closing = true;  // before any send, so a nested close request returns above
  // The first of the shutdown's lines: a watch takes an end with 0 as a close only after it.
  trace(formatText("Closing (exit code %d)", s.exitCode));
  if (s.externalDriver.window)
    platform::sendMessage(s.externalDriver.window, MSG_CLOSE_DRIVER, 0, 0);
  deregisterFromTolm();
  // A shutdown begun while attaching to Tolm comes before the lock table is loaded;
  // saving the empty start table then would wipe the stored locks.
  if (s.lockTableLoaded) saveLockTable();
  closeSlotFiles();
  platform::postQuit(s.exitCode);
}

void failStart(int exitCode) {
  DriverState& s = state();
  if (!s.closing) s.exitCode = exitCode;
  shutdownDriver();
}

void failStartWithBox(const std::string& text, int exitCode) {
  DriverState& s = state();
  if (!s.closing) s.exitCode = exitCode;
  platform::messageBox(s.mainWindow, text, ERROR_BOX_TITLE);
  failStart(exitCode);
}

}  // namespace pellix
