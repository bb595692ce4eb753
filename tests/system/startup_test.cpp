// System tests of the driver's start: what a first start leaves on disk, finding and
// registering with Tolm (also an old Tolm that answers only the fallback locate), the
// start-up trace, the window title, and a start when no Tolm answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/panel_windows.h"

namespace pellix::systest {
namespace {

constexpr char EMPTY_SLOT_FILE[] = "1048576 zero bytes";  // 4096 slots of 256 bytes
constexpr char EMPTY_LOCK_FILE[] = "4096 zero bytes";     // one byte per slot

// "<ID>-Tolm handle 0x1005C\n" becomes "<ID>-Tolm handle <Tolm>\n" when the
// number is the given window, however the driver pads or cases it.
std::string nameTolmHandle(const std::string& line, HWND tolmWindow) {
  const std::string marker = "Tolm handle 0x";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return line;
  char* end = nullptr;
  const unsigned long long handle = std::strtoull(line.c_str() + at + marker.size(), &end, 16);
  if (handle != reinterpret_cast<std::uintptr_t>(tolmWindow)) return line;
  return line.substr(0, at) + "Tolm handle <Tolm>" + end;
}

// A first start of device 7 in an empty CC_ROOT, run until the panel is made.
class FirstStart : public DriverTest {
 protected:
  void SetUp() override {
    startDriver();
    ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
  }
};

TEST_F(FirstStart, WritesTheDefaultConfigurationInOrder) {
  const auto text = readFileText(root.iniPath(DEVICE));
  ASSERT_TRUE(text) << "no " << root.iniPath(DEVICE);
  // Lines are split at CRLF only, so a file written with bare LF fails here too.
  EXPECT_EQ(iniLines(*text), (std::vector<std::string>{
                                 "[Device]",
                                 "Name=Device 7",
                                 "SecondaryDATFilePath=NONE",
                                 "DefaultDriverMode=INTERNAL",
                                 "StartupMode=TXRX",
                                 "GoRXOnlyOnExternalFail=1",
                                 "EnableLocks=0",
                                 "[Security]",
                                 "Access=ALL",
                             }));
  EXPECT_EQ(folderEntries(root.configDir()), std::vector<std::string>{"dev_007.ini"});
}

TEST_F(FirstStart, CreatesEmptySlotAndLockFiles) {
  EXPECT_EQ(contentSummary(root.datPath(DEVICE)), EMPTY_SLOT_FILE);
  EXPECT_EQ(contentSummary(root.lckPath(DEVICE)), EMPTY_LOCK_FILE);
  EXPECT_EQ(folderEntries(root.dataDir()),
            (std::vector<std::string>{"DEV_007.DAT", "DEV_007.LCK"}));
}

TEST_F(FirstStart, RegistersItsDeviceWithTheTolmThatAnswered) {
  const HWND window = findDriverWindow(driver->processId());
  ASSERT_TRUE(window) << "no window of class Pellix";
  const auto registration = tolm->waitForMessage(MSG_TOLM_REGISTER);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->wParam, reinterpret_cast<WPARAM>(window));
  EXPECT_EQ(registration->lParam, 0x8007);
  const auto locates = tolm->messages(MSG_LOCATE_TOLM);
  ASSERT_FALSE(locates.empty()) << "no locate broadcast";
  EXPECT_EQ(locates.front().wParam, reinterpret_cast<WPARAM>(window));
  EXPECT_TRUE(tolm->messages(MSG_TOLM_DEREGISTER).empty());
}

TEST_F(FirstStart, TracesTheStartInOrder) {
  const std::vector<std::string> expected = {
      trace("Trying to attach to Tolm"),
      trace("Tolm handle <Tolm>"),
      trace("Attempting to register device 7"),
      trace("Creating Dialog"),
  };
  // The panel exists: its creation may not have failed.
  const std::string panelFailed = trace("Can't create dialog box");
  const HWND window = findDriverWindow(driver->processId());
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitForPanel(window)) << "no panel";
  // Other trace lines may come between these; the order of these is what counts.
  std::vector<std::string> start;
  for (const auto& line : driver->traceLines()) {
    const std::string named = nameTolmHandle(line, tolm->window());
    if (std::find(expected.begin(), expected.end(), named) != expected.end() ||
        named == panelFailed)
      start.push_back(named);
  }
  EXPECT_EQ(start, expected);
}

TEST_F(FirstStart, TitleNamesTheDeviceTheModeAndTheVersion) {
  const HWND window = findDriverWindow(driver->processId());
  ASSERT_TRUE(window);
  const std::string expected = "ID_007 - TXRX - V" PELLIX_VERSION_TEXT;
  waitUntil([&] { return windowTitle(window) == expected; });
  EXPECT_EQ(windowTitle(window), expected);
}

// An older Tolm knows only the fallback locate that is sent to every top-level window.
using OldTolm = DriverTest;

TEST_F(OldTolm, IsFoundThroughTheFallbackLocate) {
  tolm->setOptions({.answerLocate = false});
  startDriver();
  const auto registration = tolm->waitForMessage(MSG_TOLM_REGISTER);
  ASSERT_TRUE(registration) << "no registration; Tolm received " << describe(tolm->messages());
  EXPECT_EQ(registration->lParam, 0x8007);
  const auto fallbacks = tolm->messages(MSG_LOCATE_TOLM_FALLBACK);
  ASSERT_FALSE(fallbacks.empty());
  EXPECT_EQ(fallbacks.front().wParam, registration->wParam);
  ASSERT_TRUE(waitForStartupDone());
  EXPECT_EQ(findMessageBox(driver->processId()), nullptr);
}

// No Tolm answers: a silent window gets both locates, or there is no Tolm window.
struct MissingTolm {
  const char* name;
  bool windowPresent;
};

void PrintTo(const MissingTolm& missing, std::ostream* out) { *out << missing.name; }

class StartWithoutTolm : public DriverTest, public ::testing::WithParamInterface<MissingTolm> {
 protected:
  void SetUp() override {
    if (GetParam().windowPresent)
      tolm->setOptions({.answerLocate = false, .answerLocateFallback = false});
    else
      tolm.reset();
  }
};

TEST_P(StartWithoutTolm, SaysSoAndEndsWithItsCode) {
  startDriver();
  EXPECT_EQ(dismissErrorBox(), "Cannot find Orvik Interface V3Tolm or V4Tolm");
  EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_TOLM_NOT_FOUND));
  EXPECT_EQ(contentSummary(root.datPath(DEVICE)), EMPTY_SLOT_FILE);
  EXPECT_EQ(contentSummary(root.lckPath(DEVICE)), EMPTY_LOCK_FILE);
  if (!tolm) return;
  EXPECT_FALSE(tolm->messages(MSG_LOCATE_TOLM).empty()) << "no locate broadcast";
  EXPECT_FALSE(tolm->messages(MSG_LOCATE_TOLM_FALLBACK).empty()) << "no fallback locate";
  for (UINT message : {MSG_GET_REFERENCE, MSG_TOLM_REGISTER, MSG_TOLM_DEREGISTER})
    EXPECT_TRUE(tolm->messages(message).empty()) << "Tolm got " << message;
}

// A start that fails before the locks were loaded must not save the empty table.
TEST_P(StartWithoutTolm, LeavesStoredLocksAsTheyWere) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  Bytes locks(4096, 0);
  for (int slot : {1, 2, 100, 4096}) locks[slot - 1] = 1;
  writeFileBytes(root.lckPath(DEVICE), locks);
  startDriver();
  EXPECT_TRUE(dismissErrorBox());
  EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_TOLM_NOT_FOUND));
  EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == locks)
      << "the lock file is now " << contentSummary(root.lckPath(DEVICE));
}

INSTANTIATE_TEST_SUITE_P(, StartWithoutTolm,
                         ::testing::Values(MissingTolm{"SilentTolm", true},
                                           MissingTolm{"NoTolmWindow", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::systest
