// System tests of the main window's menu commands as another process drives them (menus
// cannot be read across processes, so the commands are posted as WM_COMMAND): Exit shuts
// the driver down, About shows the build's version and date while the driver keeps
// serving, and closes by its button, Enter and Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "harness/panel_fixture.h"

namespace pellix::systest {
namespace {

constexpr char VERSION_LINE[] = "Version " PELLIX_VERSION_TEXT " (c) Pellix";

using PanelMenu = PanelTest;

TEST_F(PanelMenu, ExitShutsTheDriverDownWithCodeZero) {
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  ASSERT_TRUE(PostMessageA(window, WM_COMMAND, IDM_EXIT, 0));
  EXPECT_EQ(waitForExitCode(), 0u);
  const auto deregistrations = tolm->messages(MSG_TOLM_DEREGISTER);
  ASSERT_EQ(deregistrations.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(deregistrations[0].wParam, reinterpret_cast<WPARAM>(window));
}

struct AboutClose {
  const char* name;
  std::function<bool(HWND box)> close;  // whether the request reached the box
};

void PrintTo(const AboutClose& c, std::ostream* out) { *out << c.name; }

// A key pressed on the focused Ok button, as the box's modal loop takes it from its queue.
bool pressKey(HWND box, WPARAM key) {
  const HWND ok = GetDlgItem(box, IDOK);
  return PostMessageA(ok, WM_KEYDOWN, key, 1) && PostMessageA(ok, WM_KEYUP, key, 0xC0000001);
}

class AboutBox : public PanelTest, public ::testing::WithParamInterface<AboutClose> {
 protected:
  HWND open() {
    EXPECT_TRUE(PostMessageA(window, WM_COMMAND, IDM_ABOUT, 0));
    return waitForAboutBox(driver->processId());
  }

  std::size_t versionTraces() const {
    const auto lines = driver->traceLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), trace(VERSION_LINE)));
  }
};

// The local time a program beside this test program was last written.
std::optional<SYSTEMTIME> programWriteTime(const char* program) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string file(path, length);
  file = file.substr(0, file.find_last_of('\\') + 1) + program;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  FILETIME local{};
  SYSTEMTIME time{};
  if (!GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &time))
    return std::nullopt;
  return time;
}

// Minutes between an About box stamp ("Dec  5 2026 - 14:03:59") and a time.
long long minutesApart(const std::string& stamp, const SYSTEMTIME& time) {
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  SYSTEMTIME parsed{};
  char month[4] = {};
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(stamp.c_str(), "%3s %u %u - %u:%u:%u", month, &day, &year, &hour, &minute,
                  &second) != 6)
    return 1LL << 40;
  parsed.wMonth = static_cast<WORD>(std::string(months).find(month) / 3 + 1);
  parsed.wDay = static_cast<WORD>(day);
  parsed.wYear = static_cast<WORD>(year);
  parsed.wHour = static_cast<WORD>(hour);
  parsed.wMinute = static_cast<WORD>(minute);
  parsed.wSecond = static_cast<WORD>(second);
  FILETIME a{}, b{};
  if (!SystemTimeToFileTime(&parsed, &a) || !SystemTimeToFileTime(&time, &b)) return 1LL << 40;
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return std::llabs(ticks(a) - ticks(b)) / (10'000'000LL * 60);
}

TEST_P(AboutBox, ShowsVersionAndBuildWhileTheDriverKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  const HWND box = open();
  ASSERT_TRUE(box) << "no About box";
  EXPECT_EQ(GetWindow(box, GW_OWNER), window);

  EXPECT_EQ(controlText(box, IDC_ABOUT_VERSION), VERSION_LINE);
  // "Mmm dd yyyy - hh:mm:ss", the day padded with a blank.
  static const std::regex build(R"([A-Z][a-z]{2} [ 123]\d \d{4} - [0-2]\d:[0-5]\d:[0-5]\d)");
  const std::string buildText = controlText(box, IDC_ABOUT_BUILD).value_or("<unreadable>");
  EXPECT_TRUE(std::regex_match(buildText, build)) << buildText;
  // The identity that --version prints, so that the box tells two builds of one version apart.
  EXPECT_EQ(controlText(box, IDC_ABOUT_IDENTITY), std::string("Build ") + PELLIX_BUILD_TEXT);
  // The stamp is this build's: within minutes of when pellix.exe was linked.
  if (const auto linked = programWriteTime("pellix.exe")) {
    EXPECT_LT(minutesApart(buildText, *linked), 15) << buildText;
  }
  EXPECT_TRUE(driver->waitForTrace(trace(VERSION_LINE))) << "the version line is traced";

  // Commands and their revertives go on while the box is open.
  EXPECT_TRUE(sendCommand("IW 7 'During About' 3"));
  EXPECT_EQ(revertiveTexts(), std::vector<std::string>{"IR 007 003 'During About'"});

  ASSERT_TRUE(GetParam().close(box));
  EXPECT_TRUE(waitUntil([&] { return !IsWindow(box); })) << "the About box stayed open";

  // The driver runs on, and each opening traces the version line again.
  const HWND again = open();
  ASSERT_TRUE(again) << "no About box the second time";
  EXPECT_TRUE(waitUntil([&] { return versionTraces() == 2; })) << versionTraces();
  EXPECT_TRUE(dismissMessageBox(again));
  EXPECT_FALSE(driver->exited());
}

INSTANTIATE_TEST_SUITE_P(
    , AboutBox,
    ::testing::Values(AboutClose{"OkButton", [](HWND box) { return clickButton(box, IDOK); }},
                      AboutClose{"Enter", [](HWND box) { return pressKey(box, VK_RETURN); }},
                      AboutClose{"Escape", [](HWND box) { return pressKey(box, VK_ESCAPE); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::systest
