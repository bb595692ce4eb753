// DriverTest: the common frame of the driver's system tests.
//
// Each test gets an empty CC_ROOT with the system "studio1" and its two folders,
// a fake Tolm that answers everything, and starts the real pellix.exe for device 7
// when it is ready. Whatever happens, the driver and what it started are ended and
// the folder is removed; a failed test prints the driver's trace and what Tolm got.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cc_root.h"
#include "driver/lifecycle.h"
#include "driver_process.h"
#include "driver_windows.h"
#include "fake_tolm.h"

namespace pellix::systest {

struct ProfileEntry {
  std::string section;
  std::string key;
  std::string value;
};

class DriverTest : public ::testing::Test {
 protected:
  static constexpr int DEVICE = 7;

  DriverTest();
  // With the CC_ROOT folder made under `rootParent` ("": the Windows temp folder).
  explicit DriverTest(const std::string& rootParent);
  void TearDown() override;

  // Starts pellix.exe DEVICE with CC_ROOT and CC_SYSTEM set.
  void startDriver();
  // Writes the entries into the device's INI before the start.
  void prepareIni(const std::vector<ProfileEntry>& entries) const;
  // The error box's text after pressing OK on it, or nothing when none came.
  std::optional<std::string> dismissErrorBox();
  // Waits for the process to end; fails the test when it did not, naming any box
  // that holds it up. The exit code, when it ended.
  std::optional<DWORD> waitForExitCode();
  // The window that the driver named in its first locate or registration.
  HWND driverWindowSeenByTolm() const;
  // The driver's trace lines that end start-up (the panel is being made).
  bool waitForStartupDone() const;

  // A trace line of the driver: "<ID>-" (as it stands), the text and a newline.
  static std::string trace(const std::string& text);

  CcRoot root{"studio1"};
  // Where pellix.exe is started from ("": the test program's folder), and what its
  // environment gets besides CC_ROOT and CC_SYSTEM.
  std::string programFolder;
  std::vector<std::pair<std::string, std::string>> extraEnvironment;
  std::optional<FakeTolm> tolm;  // reset() it to play a missing Tolm
  std::unique_ptr<DriverProcess> driver;
};

// "2184(w=0x10052,l=0x8007) 2186(...)": for failure messages.
std::string describe(const std::vector<TolmMessage>& messages);
std::string describe(const std::vector<std::string>& lines);
// The message numbers, in order.
std::vector<UINT> numbers(const std::vector<TolmMessage>& messages);

}  // namespace pellix::systest
