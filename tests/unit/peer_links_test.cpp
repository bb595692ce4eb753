// The external driver and external control links: attach and detach with their device
// masks, replacement, the library transport, the Tx/Rx questions and orders, and the
// close request at shutdown.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "driver/lifecycle.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "resources/resource_ids.h"

namespace pellix::testing {
namespace {

using History = std::vector<std::pair<int, std::string>>;
const std::string kVersion = PELLIX_TEST_VERSION;

// The driver under test runs as device 5, the number that the attaches below carry and that the
// titles show as ID_005. Two peers are installed so that a test can tell the attached window from
// another sender or from a replacement.
class PeerLinksTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    start();
    peer.install();
    other.install();
    // Start-up has already talked to Tolm. Without this clear, the tests that expect Tolm to hear
    // nothing would fail on that earlier traffic.
    tolm.received.clear();
  }
  FakePeer peer, other;
};

// Driver attaches fit a mask of 0x7FFF: 0x8005, 0x10005 and 0x7FFF8005 all give 5, while 0x4005
// keeps its extra bit and is refused. The control attach fits 0xBFFF instead: 0x4005 gives 5, but
// 0x8005 and 0xC005 both give 0x8005 and are refused.
TEST_F(PeerLinksTest, AttachComparesTheMaskedDeviceNumber) {
  struct Case {
    std::uint32_t message;
    std::intptr_t lParam;
    bool attaches;
  } cases[] = {
      {MSG_PEER_ATTACH, 5, true},
      {MSG_PEER_ATTACH, 0x8005, true},
      {MSG_PEER_ATTACH, 0x10005, true},
      {MSG_PEER_ATTACH, 0x7FFF8005, true},
      {MSG_PEER_ATTACH, 0x4005, false},
      {MSG_PEER_ATTACH, 6, false},
      {MSG_PEER_ATTACH, 0, false},
      {MSG_PEER_ATTACH_LIBRARY, 0x8005, true},
      {MSG_PEER_ATTACH_LIBRARY, 0x4005, false},
      {MSG_CONTROL_ATTACH, 5, true},
      {MSG_CONTROL_ATTACH, 0x4005, true},
      {MSG_CONTROL_ATTACH, 0x10005, true},
      {MSG_CONTROL_ATTACH, 0x8005, false},
      {MSG_CONTROL_ATTACH, 0xC005, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.message << " " << std::hex << c.lParam);
    // An accepted case leaves its link set, so both links are emptied first; otherwise a refused
    // case would find the window of the case before it.
    state().externalDriver = {};
    state().externalControl = {};
    peer.received.clear();
    world().controlTextHistory.clear();

    EXPECT_EQ(deliver(c.message, peer.window, c.lParam), 0);
    const bool control = c.message == MSG_CONTROL_ATTACH;
    const PeerLink& link = control ? state().externalControl : state().externalDriver;
    // The opposite link is checked as well, so an attach that lands in the wrong one fails even if
    // its reply looks right.
    const PeerLink& untouched = control ? state().externalDriver : state().externalControl;
    EXPECT_EQ(untouched.window, 0u);
    if (!c.attaches) {
      // A refused attach still answers 0, so the sender learns of it only by getting no reply
      // message. Link, peer and panel must all be unchanged.
      EXPECT_EQ(link.window, 0u);
      EXPECT_TRUE(peer.received.empty());
      EXPECT_TRUE(world().controlTextHistory.empty());
      continue;
    }
    EXPECT_EQ(link.window, peer.window);
    // The message number alone chooses the transport: only the library attach selects the library,
    // and a control attach gets the same envelope transport as a plain driver attach.
    EXPECT_EQ(link.transport,
              c.message == MSG_PEER_ATTACH_LIBRARY ? TRANSPORT_LIBRARY : TRANSPORT_COPYDATA);
    ASSERT_EQ(peer.received.size(), 1u);
    // The confirmation goes straight to the window whatever transport was just chosen, so a
    // library peer gets it as a window message too.
    EXPECT_FALSE(peer.received[0].envelope) << "a plain message";
    EXPECT_EQ(peer.received[0].message, control ? MSG_CONTROL_ATTACHED : MSG_PEER_ATTACHED);
    EXPECT_EQ(peer.received[0].wParam, driver());
    // The reply carries the driver's own device number and not the lParam that came in: an attach
    // with 0x8005 is confirmed with 5.
    EXPECT_EQ(peer.received[0].lParam, 5);
    const int field = control ? IDC_CONTROL_STATE : IDC_DRIVER_STATE;
    // The field is written twice, first with a marker and then with the word, and the history must
    // hold exactly these two writes in this order.
    EXPECT_EQ(world().controlTextHistory, (History{{field, "/__1B0_"}, {field, "External"}}));
  }
}

// Detaching applies no mask. A peer that attached with 0x8005 must detach with plain 5, because
// 0x8005 is ignored here.
TEST_F(PeerLinksTest, DetachNeedsTheExactDeviceAndAnAttachedPeer) {
  struct Case {
    bool attached;
    std::uint32_t message;
    std::intptr_t lParam;
    bool detaches;
  } cases[] = {
      {true, MSG_PEER_DETACH, 5, true},      {true, MSG_PEER_DETACH, 0x8005, false},
      {true, MSG_PEER_DETACH, 6, false},     {false, MSG_PEER_DETACH, 5, false},
      {true, MSG_CONTROL_DETACH, 5, true},   {true, MSG_CONTROL_DETACH, 0x4005, false},
      {false, MSG_CONTROL_DETACH, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.message << " " << std::hex << c.lParam);
    const bool control = c.message == MSG_CONTROL_DETACH;
    // This reference is bound before the links are reset. The resets assign in place, so it goes
    // on naming the live link through the attach and the detach.
    PeerLink& link = control ? state().externalControl : state().externalDriver;
    state().externalDriver = {};
    state().externalControl = {};
    // The driver side attaches through the library so that its transport differs from the envelope
    // one; a detach that put back another transport would then show in the comparison below.
    if (c.attached) deliver(control ? MSG_CONTROL_ATTACH : MSG_PEER_ATTACH_LIBRARY, peer.window, 5);
    const std::uint8_t transport = link.transport;
    world().controlTextHistory.clear();
    peer.received.clear();

    // The detach names the second peer as sender although the first is attached. Only the device
    // number and the presence of a link decide.
    EXPECT_EQ(deliver(c.message, other.window, c.lParam), 0) << "any sender may detach";
    EXPECT_EQ(link.window, c.detaches ? 0u : (c.attached ? peer.window : 0u));
    EXPECT_EQ(link.transport, transport) << "the transport byte stays";
    EXPECT_TRUE(peer.received.empty()) << "a detached peer is not told";
    const int field = control ? IDC_CONTROL_STATE : IDC_DRIVER_STATE;
    EXPECT_EQ(world().controlTextHistory,
              (c.detaches ? History{{field, "/__2B0_"}, {field, "Internal"}} : History{}));
  }
}

TEST_F(PeerLinksTest, SecondAttachReplacesTheFirstWithoutTellingIt) {
  deliver(MSG_PEER_ATTACH, peer.window, 5);
  deliver(MSG_PEER_ATTACH, other.window, 0x8005);
  EXPECT_EQ(state().externalDriver.window, other.window);
  // The single message is the confirmation of the first attach, so the replacement sent nothing to
  // the old window.
  ASSERT_EQ(peer.received.size(), 1u);
  ASSERT_EQ(other.received.size(), 1u);
  EXPECT_EQ(other.received[0].message, MSG_PEER_ATTACHED);
  // One IP command for a single slot gives the external driver two messages, the echo of the
  // command and the slot itself, which shows that traffic follows the new link.
  dispatchCommand("IP 5 1 1 0");
  EXPECT_EQ(peer.received.size(), 1u) << "the replaced peer hears nothing more";
  EXPECT_EQ(other.carrying(MSG_PEER_COMMAND_ECHO).size(), 1u);
  EXPECT_EQ(other.carrying(MSG_PEER_SLOT).size(), 1u);
}

TEST_F(PeerLinksTest, LibraryAttachedExternalDriverIsReachedThroughTheLibrary) {
  // With this setting on, a write that the external driver refuses drops the driver to Rx only.
  // The last check of the test depends on it.
  state().goRxOnlyOnExternalFail = 1;
  deliver(MSG_PEER_ATTACH_LIBRARY, peer.window, 0x8005);
  // The attach confirmation came by window message. It is removed here so that the peer's list can
  // prove that nothing later took that way.
  peer.received.clear();
  // Only the write is answered with 0, which counts as a refusal. The other sends get 1, so the
  // mode change can come from the write alone.
  world().onLibrarySend = [](const LibrarySend& call) {
    return std::intptr_t{call.message == static_cast<int>(MSG_PEER_WRITE) ? 0 : 1};
  };

  dispatchCommand("IW 5 'x' 12");  // echo, then the write, refused
  dispatchCommand("IP 5 3 3 0");   // echo, then the slot
  handleOwnMessage(MSG_NS_REQUEST_RELAY, 0, reinterpret_cast<std::intptr_t>("NS 5 1234 TXRX"));

  struct Expected {
    int message, wParam;
    std::string text;
  } expected[] = {{MSG_PEER_COMMAND_ECHO, 0, "IW 5 'x' 12"},
                  {MSG_PEER_WRITE, 12, "x"},
                  {MSG_PEER_COMMAND_ECHO, 0, "IP 5 3 3 0"},
                  {MSG_PEER_SLOT, 5, "3,"},
                  {MSG_NS_REQUEST_RELAY, 0, "NS 5 1234 TXRX"}};
  // Comparing the count first rules out extra sends and keeps the loop from reading past the end
  // of the recorded list.
  ASSERT_EQ(world().librarySends.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const LibrarySend& call = world().librarySends[i];
    EXPECT_EQ(call.target, peer.window);
    EXPECT_EQ(call.message, expected[i].message);
    // The meaning of wParam depends on the message: a write carries the slot number, here 12,
    // while a slot message carries the device number 5 and puts the slot number in its text.
    EXPECT_EQ(call.wParam, expected[i].wParam);
    EXPECT_EQ(call.text, expected[i].text);
    EXPECT_EQ(call.textFlag, 1);
    // The length includes the terminating null, so "x" is sent with 2 and "3," with 3.
    EXPECT_EQ(call.textLength, static_cast<int>(expected[i].text.size()) + 1);
  }
  EXPECT_TRUE(peer.received.empty()) << "nothing by window message or envelope";
  EXPECT_EQ(state().mode, MODE_RX_ONLY) << "the library's 0 refused the write";
}

TEST_F(PeerLinksTest, ShutdownClosesTheExternalDriverDirectlyBeforeDeregistering) {
  // The library attach is deliberate: it lets the test tell a close request sent directly to the
  // window from one sent over the link's transport.
  deliver(MSG_PEER_ATTACH_LIBRARY, peer.window, 5);
  deliver(MSG_CONTROL_ATTACH, other.window, 5);
  peer.received.clear();
  other.received.clear();
  // Deliveries are compared from this index on, which leaves out the start-up and attach traffic
  // recorded earlier.
  const std::size_t from = world().deliveries.size();
  shutdownDriver();
  std::vector<std::pair<WindowHandle, std::uint32_t>> order;
  for (std::size_t i = from; i < world().deliveries.size(); ++i)
    order.emplace_back(world().deliveries[i].target, world().deliveries[i].message);
  // The whole list is compared, so any further delivery during shutdown, or the deregistration
  // coming before the close request, fails the test.
  EXPECT_EQ(order, (std::vector<std::pair<WindowHandle, std::uint32_t>>{
                       {peer.window, MSG_CLOSE_DRIVER}, {tolm.window, MSG_TOLM_DEREGISTER}}));
  ASSERT_EQ(peer.received.size(), 1u);
  EXPECT_EQ(peer.received[0].wParam, 0u);
  EXPECT_EQ(peer.received[0].lParam, 0);
  EXPECT_TRUE(world().librarySends.empty()) << "not through the library";
  EXPECT_TRUE(other.received.empty()) << "the external control hears nothing";
}

// Gone means that the link still names a window which no longer exists, as when a peer ends
// without detaching.
enum class External { None, Live, Gone };

// A live peer's answer, 7 here, is returned unchanged. With no peer or a vanished one the default
// mode decides: External gives 1 and 0, Internal gives 0 and 1. The device number must match
// exactly, so 6 and 0x8005 get 0 for both questions and the peer is not asked.
TEST_F(PeerLinksTest, TxRxQuestionsAreAnsweredByALiveExternalDriverOrTheSetting) {
  struct Case {
    External external;
    int defaultDriverMode;
    std::intptr_t lParam;
    std::intptr_t askExternal, askInternal;
  } cases[] = {
      {External::None, DRIVER_MODE_EXTERNAL, 5, 1, 0},
      {External::None, DRIVER_MODE_INTERNAL, 5, 0, 1},
      {External::Gone, DRIVER_MODE_EXTERNAL, 5, 1, 0},
      {External::Gone, DRIVER_MODE_INTERNAL, 5, 0, 1},
      {External::Live, DRIVER_MODE_EXTERNAL, 5, 7, 7},
      {External::Live, DRIVER_MODE_INTERNAL, 5, 7, 7},
      {External::None, DRIVER_MODE_EXTERNAL, 6, 0, 0},
      {External::Live, DRIVER_MODE_INTERNAL, 0x8005, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.external) << " " << c.defaultDriverMode << " " << c.lParam);
    FakePeer external;
    external.answer = 7;
    external.install();
    state().externalDriver = {};
    if (c.external != External::None) deliver(MSG_PEER_ATTACH, external.window, 5);
    // The window is removed only after the attach, so the link stays set and points at nothing.
    if (c.external == External::Gone) world().removeWindow(external.window);
    state().defaultDriverMode = c.defaultDriverMode;
    external.received.clear();

    EXPECT_EQ(deliver(MSG_ASK_EXTERNAL, 0x33, c.lParam), c.askExternal);
    EXPECT_EQ(deliver(MSG_ASK_INTERNAL, 0x44, c.lParam), c.askInternal);
    if (c.external == External::Live && c.lParam == 5) {
      ASSERT_EQ(external.received.size(), 2u);
      EXPECT_EQ(external.received[0].message, MSG_ASK_EXTERNAL);
      // The two questions differ here: the sender's 0x33 is replaced by 0, while the 0x44 of the
      // other question reaches the peer.
      EXPECT_EQ(external.received[0].wParam, 0u) << "not passed on";
      EXPECT_EQ(external.received[0].lParam, 5);
      EXPECT_EQ(external.received[1].message, MSG_ASK_INTERNAL);
      EXPECT_EQ(external.received[1].wParam, 0x44u) << "passed on";
      EXPECT_EQ(external.received[1].lParam, 5);
    } else {
      EXPECT_TRUE(external.received.empty());
    }
    EXPECT_TRUE(tolm.received.empty());
    world().removeWindow(external.window);  // the peer's handler lives only in this case
  }
}

// A nonzero answer from a live peer permits the change and is returned as it is, so 3 gives 3; 0
// refuses. A vanished peer also refuses, unlike in the questions above, where it counts as no
// peer. With no peer at all the driver changes and answers 1.
TEST_F(PeerLinksTest, GoTxRxAsksTheExternalDriverFirst) {
  struct Case {
    External external;
    std::intptr_t externalAnswer;
    std::intptr_t lParam;
    std::intptr_t answer;
    bool changes;
  } cases[] = {
      {External::None, 0, 5, 1, true},  {External::Live, 3, 5, 3, true},
      {External::Live, 0, 5, 0, false}, {External::Gone, 1, 5, 0, false},
      {External::None, 0, 6, 0, false}, {External::Live, 1, 0x8005, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.external) << " " << c.externalAnswer << " " << c.lParam);
    FakePeer external;
    external.answer = c.externalAnswer;
    external.install();
    state().externalDriver = {};
    if (c.external != External::None) deliver(MSG_PEER_ATTACH, external.window, 5);
    if (c.external == External::Gone) world().removeWindow(external.window);
    // Each case begins in Rx only, so that both a change and a refusal can be seen in the mode.
    state().mode = MODE_RX_ONLY;
    external.received.clear();
    world().controlTextHistory.clear();
    // Emptying the titles lets a refused case prove that no title was written, not merely that the
    // old one is still there.
    world().titles.clear();
    tolm.received.clear();

    EXPECT_EQ(deliver(MSG_GO_TXRX, 0x55, c.lParam), c.answer);
    EXPECT_EQ(state().mode, c.changes ? MODE_TXRX : MODE_RX_ONLY);
    if (c.changes) {
      EXPECT_EQ(world().controlTextHistory, (History{{IDC_INTERFACE_MODE, "Tx/Rx"}}));
      EXPECT_EQ(world().titles[driver()], "ID_005 - TXRX - V" + kVersion);
    } else {
      EXPECT_TRUE(world().controlTextHistory.empty());
      EXPECT_TRUE(world().titles.empty());
    }
    // The peer is asked whenever it is alive and the device matches, even in the case where it
    // then refuses.
    if (c.external == External::Live && c.lParam == 5) {
      ASSERT_EQ(external.received.size(), 1u);
      EXPECT_EQ(external.received[0].message, MSG_GO_TXRX);
      EXPECT_EQ(external.received[0].wParam, 0x55u);
      EXPECT_EQ(external.received[0].lParam, 5);
    } else {
      EXPECT_TRUE(external.received.empty());
    }
    EXPECT_TRUE(tolm.received.empty()) << "Tolm is not told";
    world().removeWindow(external.window);
  }
}

// Unlike the order to go Tx/Rx, this one checks no device number and waits for no consent: lParam
// 6, 0 and 0x12345 work just as 5 does.
TEST_F(PeerLinksTest, GoRxOnlyObeysAnyParametersAndIsPassedOn) {
  for (bool attached : {false, true}) {
    for (std::intptr_t lParam :
         {std::intptr_t{5}, std::intptr_t{6}, std::intptr_t{0}, std::intptr_t{0x12345}}) {
      SCOPED_TRACE(::testing::Message() << attached << " " << lParam);
      state().externalDriver = {};
      if (attached) deliver(MSG_PEER_ATTACH, peer.window, 5);
      state().mode = MODE_TXRX;
      peer.received.clear();
      world().controlTextHistory.clear();
      tolm.received.clear();

      EXPECT_EQ(deliver(MSG_GO_RX_ONLY, 0x77, lParam), 0);
      EXPECT_EQ(state().mode, MODE_RX_ONLY);
      EXPECT_EQ(world().controlTextHistory, (History{{IDC_INTERFACE_MODE, "Rx Only"}}));
      EXPECT_EQ(world().titles[driver()], "ID_005 - RxOnly - V" + kVersion);
      if (attached) {
        ASSERT_EQ(peer.received.size(), 1u);
        EXPECT_EQ(peer.received[0].message, MSG_GO_RX_ONLY);
        EXPECT_FALSE(peer.received[0].envelope);
        // The order is passed on with the driver's own window and device number, so neither the
        // sender's 0x77 nor a foreign lParam reaches the peer.
        EXPECT_EQ(peer.received[0].wParam, driver());
        EXPECT_EQ(peer.received[0].lParam, 5);
      } else {
        EXPECT_TRUE(peer.received.empty());
      }
      EXPECT_TRUE(tolm.received.empty()) << "Tolm is not told";
    }
  }
}

}  // namespace
}  // namespace pellix::testing
