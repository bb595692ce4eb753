// Hostile inputs that once crashed the driver: numbers that carry text messages, and
// relays that come back to the driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // The pass-on that comes back is answered from the setting (DefaultDriverMode INTERNAL).
  EXPECT_EQ(deliver(MSG_ASK_EXTERNAL, 0, 5), 0);
  EXPECT_EQ(deliver(MSG_ASK_INTERNAL, 0, 5), 1);
  EXPECT_EQ(deliver(MSG_GO_TXRX, 0, 5), 1);
  EXPECT_EQ(state().mode, MODE_TXRX);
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

// Only a pass-on that would go round stops: every other message that arrives while a relay
// is under way has its local effect and its usual answer.
TEST_F(HostileTest, MessagesInsideARelayKeepTheirEffectAndAnswer) {
  FakePeer external;
  external.install();

  // No external driver: a 2121 that Tolm sends while it takes a relayed 49238 is handled.
  tolm.onMessage = [&](const Delivery& d) {
    if (d.message == MSG_TOLM_RELAY)
      peer.sendText(driver(), MSG_NS_REQUEST_RELAY, 0, "NS 5 1234 'TXRX=1' a b c");
    return std::intptr_t{0};
  };
  EXPECT_EQ(deliver(MSG_TOLM_RELAY, 1, 2), 0);
  EXPECT_EQ(state().mode, MODE_RX_ONLY);
  ASSERT_EQ(tolm.carrying(MSG_NS_REPLY).size(), 1u);
  EXPECT_EQ(tolm.carrying(MSG_NS_REPLY)[0].text, "NS 005 1234 'TXRX=1' a b c");
  tolm.onMessage = nullptr;

  // The external driver answers a relayed NS request by sending its reply at once, inside
  // the relay, and asks and orders the driver meanwhile.
  deliver(MSG_PEER_ATTACH, external.window, 5);
  std::vector<std::intptr_t> nestedAnswers;
  external.onMessage = [&](const Received& r) -> std::intptr_t {
    if (r.message == MSG_NS_REQUEST_RELAY) {
      external.sendText(driver(), MSG_NS_REPLY, 0, "NS 005 1234 'TXRX=2' from external");
      nestedAnswers.push_back(deliver(MSG_ASK_EXTERNAL, 0, 5));
      nestedAnswers.push_back(deliver(MSG_GO_RX_ONLY, 0, 0));
    }
    if (r.message == MSG_ASK_EXTERNAL) return 1;
    return 1;
  };
  state().mode = MODE_TXRX;
  tolm.received.clear();
  EXPECT_EQ(peer.sendText(driver(), MSG_NS_REQUEST_RELAY, 0, "NS 5 1234 'TXRX=2' a b c"), 1);
  const auto replies = tolm.carrying(MSG_NS_REPLY);
  ASSERT_EQ(replies.size(), 1u) << "the external driver's reply reached Tolm";
  EXPECT_EQ(replies[0].text, "NS 005 1234 'TXRX=2' from external");
  EXPECT_EQ(nestedAnswers, (std::vector<std::intptr_t>{1, 0})) << "the peer's answer, then 0";
  EXPECT_EQ(state().mode, MODE_RX_ONLY) << "the order inside the relay was obeyed";
}

// Whatever number another process puts in an envelope or hands over through the library,
// only the table's own numbers are handled; no other reaches the default handling, where
// the block's address or the sender's number would be taken as a buffer.
TEST_F(HostileTest, NumbersOutsideTheTableFromEnvelopesAndTheLibraryAreAnsweredZero) {
  world().defaultProcResult = 77;
  world().defaultProcCalls.clear();  // the start-up's own locate broadcast went there
  const std::vector<std::uint32_t> numbers = {0u, 1u, 2u, 12u, 13u, 14u, 0x0Cu | 0x10000u,
                                              2122u, MSG_PEER_WRITE, MSG_LIBRARY_DELIVERY,
                                              0xFFFFu};
  const auto infoCalls = world().infoHwndCalls.size();
  for (std::uint32_t number : numbers) {
    SCOPED_TRACE(number);
    if (number > 0xFFFFu) continue;  // an envelope carries 16 bits of message number
    peer.replies.clear();
    peer.sendNumber(driver(), number, 64, 0x1000);
    peer.sendText(driver(), number, 0xFFFF, std::string(600, 'A'));
    ASSERT_EQ(peer.replies.size(), 2u);
    EXPECT_EQ(peer.replies[0].wParam, 0u);
    EXPECT_EQ(peer.replies[1].wParam, 0u);
    EXPECT_EQ(peer.replies[1].text, std::string(512, 'A')) << "the block is untouched";
  }
  // The library hands over a number or a text of its own: the same rule.
  std::uint32_t handed = 0;
  std::string buffer(64, 'B');
  world().onLibraryReceive = [&](WindowHandle main, std::uintptr_t, std::intptr_t lParam) {
    return mainWindowProc(main, handed, 64,
                          (lParam & LIBRARY_DELIVERY_TEXT) ? reinterpret_cast<std::intptr_t>(buffer.data())
                                                           : 0x1000);
  };
  for (std::uint32_t number : numbers)
    for (std::intptr_t delivery : {std::intptr_t{0x22}, std::intptr_t{LIBRARY_DELIVERY_TEXT | 0x22}}) {
      SCOPED_TRACE(number);
      handed = number;
      EXPECT_EQ(deliver(MSG_LIBRARY_DELIVERY, 0, delivery), 0);
    }
  EXPECT_EQ(buffer, std::string(64, 'B'));
  for (const Delivery& call : world().defaultProcCalls)
    ADD_FAILURE() << "default handling of " << call.message;
  EXPECT_EQ(world().infoHwndCalls.size(), infoCalls) << "no WM_CREATE or WM_DESTROY taken";
  EXPECT_FALSE(state().closing);
}

}  // namespace
}  // namespace pellix::testing
