// System tests of the order in which the driver reaches Tolm and both peers: each slot of a
// poll goes to Tolm, then the external driver, then the external control; at shutdown the
// external driver is told to close before the driver deregisters from Tolm, and the control
// is told nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness/peer_test.h"
#include "harness/peer_window.h"
#include "harness/slot_records.h"

namespace pellix::systest {
namespace {

using PeerOrder = PeerTest;

// Both peers and Tolm record into one timeline, so the order across the three is exact.
TEST_F(PeerOrder, EachPolledSlotReachesTolmThenTheExternalDriverThenTheControl) {
  std::vector<std::pair<int, std::string>> slots;
  for (int slot = 1; slot <= 10; ++slot) {
    char text[8];
    std::snprintf(text, sizeof text, "s%d", slot);
    slots.emplace_back(slot, text);
  }
  writeFileBytes(root.datPath(DEVICE), slotFileWith(slots));
  // Shared with Tolm's thread, which may outlive this test's body.
  auto timeline = std::make_shared<Timeline>();
  tolm->setOptions({.whileHandling = [timeline](const TolmMessage& m) {
    if (m.envelope) timeline->add({"tolm", m.envelopeMessage, m.envelopeWParam, m.text, true});
  }});
  ASSERT_TRUE(startDriverAndPanel());
  TestPeer externalDriver("driver", *timeline), control("control", *timeline);
  ASSERT_TRUE(externalDriver.attach(driverWindow(), MSG_PEER_ATTACH, DEVICE));
  ASSERT_TRUE(control.attach(driverWindow(), MSG_CONTROL_ATTACH, DEVICE));
  const auto before = timeline->described().size();

  // The control would intercept MSG_COMMAND_TEXT: the poll goes as MSG_EXECUTE_COMMAND.
  ASSERT_EQ(sendText("IP 7 1 10 3", MSG_EXECUTE_COMMAND), 0u);
  std::vector<std::string> expected = {"driver 2730 0 'IP 7 1 10 3'"};
  for (int slot = 1; slot <= 10; ++slot) {
    char line[64];
    std::snprintf(line, sizeof line, "tolm 2187 3 'IR 007 %03d 's%d''", slot, slot);
    expected.push_back(line);
    for (const char* peer : {"driver", "control"}) {
      std::snprintf(line, sizeof line, "%s 2722 7 '%d,s%d'", peer, slot, slot);
      expected.push_back(line);
    }
  }
  const auto all = timeline->described();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), expected);
}

TEST_F(PeerOrder, ShutdownClosesTheExternalDriverBeforeDeregisteringAndTellsTheControlNothing) {
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* externalDriver = startPeer({});
  PeerSimProcess* control = startPeer({"--role", "control"});
  ASSERT_TRUE(externalDriver && control);
  // Read while Tolm handles the deregistration, so the driver is still inside that send.
  auto closedFirst = std::make_shared<std::atomic<bool>>(false);
  tolm->setOptions({.whileHandling = [=](const TolmMessage& m) {
    if (m.message != MSG_TOLM_DEREGISTER) return;
    for (const auto& line : externalDriver->lines())
      if (line == "close-driver") *closedFirst = true;
  }});

  ASSERT_TRUE(sendBounded(driverWindow(), WM_CLOSE, 0, 0));
  EXPECT_EQ(waitForExitCode(), 0u);
  ASSERT_EQ(tolm->messages(MSG_TOLM_DEREGISTER).size(), 1u) << describe(tolm->messages());
  EXPECT_TRUE(*closedFirst);
  EXPECT_EQ(externalDriver->waitForExit(), 0u);
  EXPECT_EQ(externalDriver->linesAfter("attached "),
            (std::vector<std::string>{"close-driver", "exit reason=closed-by-driver code=0"}));
  EXPECT_EQ(control->linesAfter("control-attached "), std::vector<std::string>{});
  EXPECT_FALSE(control->waitForExit(std::chrono::milliseconds(0)).has_value());
}

}  // namespace
}  // namespace pellix::systest
