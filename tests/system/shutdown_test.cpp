// System tests of closing a running driver by its two close requests: alone, one
// after the other, and nested (Tolm asks again while the driver deregisters). It
// deregisters from Tolm once and ends with code 0.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness/driver_test.h"

namespace pellix::systest {
namespace {

struct CloseRequests {
  const char* name;
  std::vector<UINT> messages;  // sent to the main window, in order
  UINT nested = 0;  // sent to the main window by Tolm while it handles the deregistration
};

void PrintTo(const CloseRequests& requests, std::ostream* out) { *out << requests.name; }

class Close : public DriverTest, public ::testing::WithParamInterface<CloseRequests> {};

TEST_P(Close, DeregistersOnceAndEndsWithCodeZero) {
  startDriver();
  ASSERT_TRUE(waitForStartupDone());
  const HWND window = findDriverWindow(driver->processId());
  ASSERT_TRUE(window);
  if (const UINT nested = GetParam().nested) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    tolm->setOptions({.whileHandling = [=](const TolmMessage& m) {
      if (m.message == MSG_TOLM_DEREGISTER && !sent->exchange(true))
        sendBounded(window, nested, 0, 0);
    }});
  }
  // A later request may find the window gone already; only the outcome counts.
  for (UINT message : GetParam().messages) sendBounded(window, message, 0, 0);
  EXPECT_EQ(waitForExitCode(), 0u);
  const auto deregistrations = tolm->messages(MSG_TOLM_DEREGISTER);
  ASSERT_EQ(deregistrations.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(deregistrations[0].wParam, reinterpret_cast<WPARAM>(window));
  EXPECT_EQ(deregistrations[0].lParam, 0);
}

INSTANTIATE_TEST_SUITE_P(
    , Close,
    ::testing::Values(CloseRequests{"WmClose", {WM_CLOSE}},
                      CloseRequests{"CloseDriver", {MSG_CLOSE_DRIVER}},
                      CloseRequests{"WmCloseThenCloseDriver", {WM_CLOSE, MSG_CLOSE_DRIVER}},
                      CloseRequests{"CloseDriverThenWmClose", {MSG_CLOSE_DRIVER, WM_CLOSE}},
                      CloseRequests{"CloseDriverTwice", {MSG_CLOSE_DRIVER, MSG_CLOSE_DRIVER}},
                      CloseRequests{
                          "CloseDriverDuringDeregistration", {WM_CLOSE}, MSG_CLOSE_DRIVER},
                      CloseRequests{"WmCloseDuringDeregistration", {MSG_CLOSE_DRIVER}, WM_CLOSE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::systest
