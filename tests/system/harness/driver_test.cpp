// DriverTest: setting up, starting and tearing down one driver system test.
#include "driver_test.h"

#include <cstdio>
#include <stdexcept>

namespace pellix::systest {

// Runs one driver process per test against a temporary CC_ROOT and a fake Tolm, and turns what
// happened into test failures. The constructor makes the folders and the fake; a test then adjusts
// the INI, the environment or tolm, because startDriver reads these once while it builds the
// launch. The helpers that wait for boxes, traces or the exit dereference driver, so they need
// startDriver first. TearDown gathers its evidence while the driver object still exists and only
// then destroys it.
DriverTest::DriverTest() : DriverTest(std::string()) {}

DriverTest::DriverTest(const std::string& rootParent) : root("studio1", rootParent) {
  root.createStandardFolders();
  tolm.emplace();
}

void DriverTest::TearDown() {
  if (!driver) return;
  if (const auto crash = driver->crashCode()) {
    char code[16];
    // All eight digits are printed, so an access violation reads 0xC0000005; with the NUL that
    // takes 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(*crash));
    ADD_FAILURE() << "the driver crashed with exception " << code;
  }
  // The crash check has to come first: its ADD_FAILURE makes HasFailure true, so a crash alone
  // also brings out the reports.
  if (HasFailure()) {
    std::printf("driver trace:\n%s", describe(driver->traceLines()).c_str());
    if (tolm) std::printf("Tolm received: %s\n", describe(tolm->messages()).c_str());
    std::printf("windows of the desktop:\n%s", describeDesktop().c_str());
  }
  driver.reset();  // ends the driver and trelmo.exe before the folder goes
}

std::string DriverTest::trace(const std::string& text) {
  std::string line = "<ID>-";
  line += text;
  // The newline is part of the line because debugger output is kept verbatim.
  line += '\n';
  return line;
}

void DriverTest::startDriver() {
  ProcessLaunch launch;
  launch.arguments = std::to_string(DEVICE);
  launch.environment = {{"CC_ROOT", root.path()}, {"CC_SYSTEM", root.system()}};
  launch.environment.insert(launch.environment.end(), extraEnvironment.begin(),
                            extraEnvironment.end());
  launch.folder = programFolder;
  launch.workingDirectory = root.path();
  if (tolm) {
    // The process id must reach the fake before the driver runs, since the fake ignores locates
    // until it has one. With tolm reset, no callback is set.
    launch.onCreated = [this](DWORD processId, HANDLE process) { tolm->serve(processId, process); };
  }
  driver = std::make_unique<DriverProcess>(std::move(launch));
  // The exception ends the test body here. driver is already set, so TearDown still reports and
  // destroys it.
  if (!driver->started())
    throw std::runtime_error("pellix.exe did not start: " + driver->startError());
}

void DriverTest::prepareIni(const std::vector<ProfileEntry>& entries) const {
  for (const auto& entry : entries)
    writeProfileString(root.iniPath(DEVICE), entry.section, entry.key, entry.value);
}

std::optional<std::string> DriverTest::dismissErrorBox() {
  const HWND box = waitForMessageBox(driver->processId());
  if (!box) return std::nullopt;
  // The text is read before OK is pressed, because the box is gone afterwards.
  std::string text = messageBoxText(box);
  EXPECT_TRUE(dismissMessageBox(box)) << "the box \"" << text << "\" did not take OK";
  return text;
}

std::optional<DWORD> DriverTest::waitForExitCode() {
  if (driver->waitForExit()) return driver->exitCode();
  // One look is enough here: the full wait has passed, so a box that blocks the driver is already
  // up.
  const HWND box = findMessageBox(driver->processId());
  ADD_FAILURE() << "the driver did not end"
                << (box ? "; it shows the box \"" + messageBoxText(box) + "\"" : "");
  return std::nullopt;
}

HWND DriverTest::driverWindowSeenByTolm() const {
  for (const auto& m : tolm->messages()) {
    // These messages all carry the driver's window in wParam, and the first in order of arrival
    // decides.
    if (m.message == MSG_LOCATE_TOLM || m.message == MSG_LOCATE_TOLM_FALLBACK ||
        m.message == MSG_TOLM_REGISTER)
      return reinterpret_cast<HWND>(m.wParam);
  }
  return nullptr;
}

bool DriverTest::waitForStartupDone() const {
  return driver->waitForTrace(trace("Creating Dialog")).has_value();
}

std::string describe(const std::vector<TolmMessage>& messages) {
  std::string text;
  for (const auto& m : messages) {
    char line[96];
    // Two 64-bit values and a 32-bit number need at most 53 characters and a NUL. An envelope with
    // message 2184 and wParam 5 prints as 74(w=...,l=...)[2184,5], 74 being WM_COPYDATA.
    std::snprintf(line, sizeof line, "%u(w=0x%llx,l=0x%llx)", m.message,
                  static_cast<unsigned long long>(m.wParam),
                  static_cast<unsigned long long>(m.lParam));
    if (!text.empty()) text += ' ';
    text += line;
    if (m.envelope) {
      std::snprintf(line, sizeof line, "[%u,%u]", m.envelopeMessage, m.envelopeWParam);
      text += line;
    }
    if (!m.text.empty()) {
      text += '"';
      text += m.text;
      text += '"';
    }
  }
  return text;
}

std::string describe(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += "  ";
    text += line;
    if (!line.ends_with('\n')) text += '\n';
  }
  return text;
}

std::vector<UINT> numbers(const std::vector<TolmMessage>& messages) {
  std::vector<UINT> result;
  for (const auto& m : messages) result.push_back(m.message);
  return result;
}

}  // namespace pellix::systest
