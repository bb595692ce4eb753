// System tests of pellix.exe's command line: a tail that names no device starts nothing
// (no window, no word to Tolm, no file) and is answered, with --version on the standard
// output and anything else with the usage box and its own exit code.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/driver_windows.h"
#include "harness/tool_run.h"

namespace pellix::systest {
namespace {

class CommandLineTest : public DriverTest {
 protected:
  // Nothing of a start: no file in the data and configuration folders, no driver window,
  // nothing to Tolm.
  void expectNothingStarted(const std::string& what) {
    EXPECT_EQ(folderEntries(root.dataDir()), std::vector<std::string>{}) << what;
    EXPECT_EQ(folderEntries(root.configDir()), std::vector<std::string>{}) << what;
    EXPECT_TRUE(tolm->messages().empty()) << what << ": Tolm got " << describe(tolm->messages());
  }
};

TEST_F(CommandLineTest, VersionIsPrintedWithTheBuildAndNothingStarts) {
  const std::string scratch = joinPath(root.path(), "scratch");
  createFolder(scratch);
  const ScopedDriverEnvironment environment(root.path(), root.system());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "7"}}) {
    const ToolResult result = runTool("pellix.exe", arguments, scratch);
    EXPECT_EQ(result.exitCode, 0u) << describe(result);
    EXPECT_EQ(result.out, std::string("pellix ") + PELLIX_VERSION_TEXT + " (build " +
                              PELLIX_BUILD_TEXT + ")\n");
    EXPECT_EQ(result.err, "");
    expectNothingStarted(arguments.back());
  }
}

struct NotADevice {
  const char* name;
  const char* tail;
};

void PrintTo(const NotADevice& c, std::ostream* out) { *out << c.name; }

class TailWithoutDevice : public CommandLineTest,
                          public ::testing::WithParamInterface<NotADevice> {};

TEST_P(TailWithoutDevice, ShowsTheUsageAndEndsWithItsCode) {
  ProcessLaunch launch;
  launch.arguments = GetParam().tail;
  launch.environment = {{"CC_ROOT", root.path()}, {"CC_SYSTEM", root.system()}};
  launch.workingDirectory = root.path();
  driver = std::make_unique<DriverProcess>(std::move(launch));
  ASSERT_TRUE(driver->started()) << driver->startError();
  const HWND box = waitForMessageBox(driver->processId(), USAGE_BOX_TITLE);
  ASSERT_TRUE(box) << "no usage box";
  const std::string text = messageBoxText(box);
  EXPECT_EQ(text.find(std::string("'") + GetParam().tail + "' is not a device number."), 0u)
      << text;
  EXPECT_NE(text.find("Usage: pellix.exe DEVICE"), std::string::npos) << text;
  EXPECT_EQ(findDriverWindow(driver->processId()), nullptr) << "a driver window exists";
  EXPECT_TRUE(dismissMessageBox(box));
  EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_USAGE));
  expectNothingStarted(GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(
    , TailWithoutDevice,
    ::testing::Values(NotADevice{"Word", "abc"}, NotADevice{"NumberWithLetters", "12abc"},
                      NotADevice{"TwoNumbers", "5,6"}, NotADevice{"Help", "--help"},
                      NotADevice{"SlashQuestion", "/?"}, NotADevice{"VersionMisspelt", "--versoin"},
                      NotADevice{"BeyondAnInt", "99999999999"},
                      // Tolm would take these for devices 7 and 32767.
                      NotADevice{"AliasOfAnotherDevice", "32775"}, NotADevice{"Negative", "-1"}),
    [](const auto& info) { return std::string(info.param.name); });

// What started a driver before still does: the first word is the number, the rest unread.
TEST_F(CommandLineTest, NumberWithWordsAfterItStartsThatDevice) {
  ProcessLaunch launch;
  launch.arguments = "007 --version";
  launch.environment = {{"CC_ROOT", root.path()}, {"CC_SYSTEM", root.system()}};
  launch.workingDirectory = root.path();
  launch.onCreated = [this](DWORD processId, HANDLE process) { tolm->serve(processId, process); };
  driver = std::make_unique<DriverProcess>(std::move(launch));
  ASSERT_TRUE(driver->started()) << driver->startError();
  ASSERT_TRUE(waitForStartupDone());
  const auto registrations = tolm->messages(MSG_TOLM_REGISTER);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].lParam, 0x8007);
  EXPECT_EQ(contentSummary(root.datPath(DEVICE)), "1048576 zero bytes");
}

}  // namespace
}  // namespace pellix::systest
