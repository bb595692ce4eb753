// Hostile inputs that once crashed the driver: numbers that carry text messages, and
// relays that come back to the driver.
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "messaging/main_window.h"

namespace pellix::testing {
namespace {

class HostileTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    start({{"EnableLocks", "1"}});
    peer.install();
  }
  FakePeer peer;
};

TEST_F(HostileTest, NumberEnvelopeOfATextMessageIsNeverTakenAsAnAddress) {
  // The number 5 would be the address of the text: the driver must answer as usual and
  // touch nothing (an address read would crash the test under the sanitizers).
  struct Case {
    std::uint32_t message;
    std::intptr_t answer;
  } cases[] = {{MSG_NS_REQUEST, 0},     {MSG_NS_REQUEST_RELAY, 0}, {MSG_NS_REPLY, 0},
               {MSG_COMMAND_TEXT, 1},   {MSG_SLOT_WRITE, 0},       {MSG_SLOT_READ, 0},
               {MSG_SLOT_WRITE_SILENT, 0}, {MSG_EXECUTE_COMMAND, 0}, {MSG_SLOT_READ_IN_RANGE, 0}};
  const auto before = fileBytes(primaryPath());
  for (const auto& c : cases) {
    for (std::uint32_t number : {0x5u, 0xAAAAAAAAu}) {
      EXPECT_EQ(peer.sendNumber(driver(), c.message, 12, number), 1) << c.message;
      ASSERT_FALSE(peer.replies.empty());
      EXPECT_EQ(peer.replies.back().wParam, static_cast<std::uint32_t>(c.answer)) << c.message;
    }
  }
  EXPECT_EQ(fileBytes(primaryPath()), before);
  EXPECT_EQ(state().rxCount, 0);
  EXPECT_TRUE(tolm.carrying(MSG_NS_REPLY).empty());
}

TEST_F(HostileTest, RelaysThatComeBackToTheDriverStopAfterOneRound) {
  // The driver named as its own Tolm and as its own external driver: every relay would
  // come straight back to it. Each must end, answered as usual.
  deliver(MSG_TOLM_HERE, driver(), 0);
  deliver(MSG_PEER_ATTACH, driver(), 5);
  ASSERT_EQ(state().tolmWindow, driver());
  ASSERT_EQ(state().externalDriver.window, driver());
  EXPECT_EQ(deliver(MSG_TOLM_RELAY, 1, 2), 0);
  EXPECT_EQ(peer.sendText(driver(), MSG_NS_REPLY, 0, "NS 005 1234 'TXRX=2'   "), 1);
  EXPECT_EQ(peer.sendText(driver(), MSG_NS_REQUEST_RELAY, 0, "NS 5 1234 'TXRX=1'"), 1);
  EXPECT_EQ(deliver(MSG_ASK_EXTERNAL, 0, 5), 0);
  EXPECT_EQ(deliver(MSG_ASK_INTERNAL, 0, 5), 0);
  EXPECT_EQ(deliver(MSG_GO_TXRX, 0, 5), 0);
  EXPECT_EQ(deliver(MSG_GO_RX_ONLY, 0, 0), 0);
  EXPECT_EQ(state().mode, MODE_RX_ONLY);
  // Ordinary traffic still flows afterwards: the relay guard is released.
  deliver(MSG_TOLM_HERE, tolm.window, 0);
  deliver(MSG_PEER_DETACH, 0, 5);
  const std::size_t before = tolm.received.size();
  EXPECT_EQ(deliver(MSG_TOLM_RELAY, 7, 8), 0);
  ASSERT_EQ(tolm.received.size(), before + 1);
  EXPECT_EQ(tolm.received.back().message, MSG_TOLM_RELAY);
}

}  // namespace
}  // namespace pellix::testing
