// The nesting bound: messages that other processes send while the driver waits in its own
// sends nest one inside the other; past the bound they are refused at once, a reply to a
// send under way is still taken, and the driver serves normally once the nesting unwinds.
#include "messaging/nesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.h"
#include "messaging/transport.h"

namespace pellix::testing {
namespace {

class NestingTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    start();
    state().traceEnabled = 1;
    client.install();
    peer.install();
    putSlot(1, "Mic live");
  }
  // The sum of the counts in the trace lines of refusal bursts, and how many there were.
  std::pair<int, int> refusalsTraced() const {
    int sum = 0, lines = 0;
    for (const std::string& line : traceTexts()) {
      int bound = 0, count = 0;
      if (std::sscanf(line.c_str(), "Nesting bound of %d levels reached: %d", &bound, &count) ==
          2) {
        EXPECT_EQ(bound, NESTING_BOUND);
        sum += count;
        ++lines;
      }
    }
    return {sum, lines};
  }
  FakePeer client, peer;
};

// A client sends a poll from inside every send the driver makes, 1,000 times in all,
// while the driver waits for an envelope send to an external peer. Text and number
// requests alternate. Past the bound every request is refused at once; the peer's reply,
// arriving deepest of all, still answers the send it belongs to.
TEST_F(NestingTest, ThousandNestedRequestsAreRefusedPastTheBoundAndTheDriverServesOn) {
  int sent = 0, deepestHandled = 0;
  bool peerReplied = false;
  bool ownSend = false;  // the hook's next call is a send of its own, before it arrives
  auto sendFrom = [&](FakePeer& from, auto send) {
    ownSend = true;
    send(from);
  };
  world().onDispatch = [&](Dispatching) {
    if (std::exchange(ownSend, false)) return;
    if (state().nestingDepth > NESTING_BOUND && !peerReplied) {
      peerReplied = true;
      sendFrom(peer, [&](FakePeer& p) {
        p.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | 77, std::vector<char>(513, 0));
      });
    }
    if (sent >= 1000) return;
    ++sent;
    sendFrom(client, [&](FakePeer& c) {
      if (sent % 2)
        c.sendText(driver(), MSG_COMMAND_TEXT, 0, "IP 5 1 1 0");
      else
        c.sendNumber(driver(), MSG_GET_MODE, 0, 0);
    });
  };
  tolm.onMessage = [&](const Delivery&) {
    deepestHandled = std::max(deepestHandled, state().nestingDepth);
    return std::intptr_t{0};
  };
  peer.repliesToEnvelopes = false;
  const std::intptr_t answer =
      sendLinkText(peer.window, MSG_PEER_SLOT, 5, "1,a", TRANSPORT_COPYDATA);
  world().onDispatch = nullptr;

  EXPECT_EQ(sent, 1000);
  EXPECT_TRUE(peerReplied);
  EXPECT_EQ(answer, 77) << "a reply is taken at any depth";
  EXPECT_LE(deepestHandled, NESTING_BOUND);
  EXPECT_EQ(state().nestingDepth, 0);

  // Every request was handled (answered with the mode or 1) or refused: those refused
  // near the bound got a reply envelope with 0, those past the reply margin none (0 too).
  int handled = 0, refusedWithReply = 0;
  for (const Received& reply : client.replies)
    ((reply.wParam & 0xFFFFu) ? handled : refusedWithReply)++;
  const auto [tracedRefusals, lines] = refusalsTraced();
  EXPECT_LT(handled, 100);
  EXPECT_GE(refusedWithReply, NESTING_REPLY_MARGIN);
  EXPECT_EQ(tracedRefusals, 1000 - handled) << "every refusal is counted in a trace line";
  EXPECT_GE(lines, 1);
  EXPECT_LT(lines, 100) << "one line per burst, not per message";

  // Once the nesting has unwound the driver serves as before.
  tolm.received.clear();
  client.replies.clear();
  EXPECT_EQ(client.sendText(driver(), MSG_COMMAND_TEXT, 0, "IP 5 1 1 0"), 1);
  ASSERT_EQ(tolm.carrying(MSG_REVERTIVE).size(), 1u);
  EXPECT_EQ(tolm.carrying(MSG_REVERTIVE)[0].text, "IR 005 001 'Mic live'");
  ASSERT_EQ(client.replies.size(), 1u);
  EXPECT_EQ(client.replies[0].wParam & 0xFFFFu, 1u);
  EXPECT_EQ(state().mode, MODE_TXRX);
}

// Right at the bound: the message that would be the bound's first level past it is
// refused, with a reply envelope for an envelope and 0 for a plain message, and the
// level at the bound itself was handled. The window's own messages still pass.
TEST_F(NestingTest, MessageOnePastTheBoundIsRefusedAndOneAtItIsHandled) {
  struct Case {
    const char* name;
    int depthBefore;  // levels under way when the message arrives
    bool handled;
  } cases[] = {{"at the bound", NESTING_BOUND - 1, true}, {"past it", NESTING_BOUND, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().nestingDepth = c.depthBefore;
    tolm.received.clear();
    client.replies.clear();
    EXPECT_EQ(client.sendText(driver(), MSG_COMMAND_TEXT, 0, "IP 5 1 1 0"), 1);
    EXPECT_EQ(tolm.carrying(MSG_REVERTIVE).size(), c.handled ? 1u : 0u);
    ASSERT_EQ(client.replies.size(), 1u) << "an envelope always gets its reply";
    EXPECT_EQ(client.replies[0].wParam & 0xFFFFu, c.handled ? 1u : 0u);
    EXPECT_EQ(deliver(MSG_GET_MODE, 0, 0), c.handled ? MODE_TXRX : 0);
    EXPECT_EQ(deliver(MSG_WM_DESTROY, 0, 0), 0);
    EXPECT_EQ(state().nestingDepth, c.depthBefore);
    state().nestingDepth = 0;
  }
}

// A close request refused past the bound answers 0, as a close made does, and Tolm sends
// it once when it shuts down: it is not lost, but made as soon as the send under way
// at the outermost level has returned. Both close messages, each way they come.
TEST_F(NestingTest, CloseRefusedPastTheBoundIsMadeOnceTheNestingUnwinds) {
  for (std::uint32_t close : {MSG_CLOSE_DRIVER, MSG_WM_CLOSE}) {
    SCOPED_TRACE(close);
    TearDown();
    tolm = FakeTolm{};
    client = FakePeer{};
    peer = FakePeer{};
    SetUp();
    bool closingInside = true;
    tolm.onMessage = [&](const Delivery& d) {
      if (unpack(d).message != MSG_REVERTIVE) return std::intptr_t{0};
      const int depth = std::exchange(state().nestingDepth, NESTING_BOUND);
      EXPECT_EQ(deliver(close, 0, 0), 0);
      closingInside = state().closing;
      state().nestingDepth = depth;
      return std::intptr_t{0};
    };
    EXPECT_EQ(client.sendText(driver(), MSG_COMMAND_TEXT, 0, "IP 5 1 1 0"), 1);
    EXPECT_FALSE(closingInside) << "refused at once past the bound";
    EXPECT_TRUE(state().closing) << "the close was made once the nesting unwound";
    EXPECT_FALSE(tolm.carrying(MSG_TOLM_DEREGISTER).empty());
    EXPECT_EQ(state().nestingDepth, 0);
  }
}

}  // namespace
}  // namespace pellix::testing
