// The main window's message table: which messages may use a text or buffer address, the
// library delivery, the revertive range, the relays, the answers, and default handling.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "resources/resource_ids.h"

namespace pellix::testing {
namespace {

// The tests send messages into the window procedure and compare what the fake windows, the slot
// file and the driver state recorded. deliver stands for a message from outside the driver and
// handleOwnMessage for one of its own, so the same arguments can be tried on both roads. FakePeer
// sends wrapped messages, whose result comes back in a separate reply. Each test begins with a
// started driver, "Studio" in slot 12 and empty records. The records are shared and keep growing,
// so a test clears them before a step whose messages it counts.
class MessageTableTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    start();
    putSlot(12, "Studio");
    tolm.received.clear();
    world().defaultProcCalls.clear();  // the start-up's own locate broadcast went there
  }
  // Everything a message with a text or buffer could change.
  auto snapshot() {
    // Two snapshots compare only if tolm.received is not cleared between them, because Tolm's
    // traffic enters as a count.
    return std::make_tuple(fileBytes(primaryPath()), tolm.received.size(), state().rxCount,
                           state().mode, state().txCount);
  }
  // Reads the number before the first comma, so "3,name" gives 3, and keeps order and duplicates.
  // std::stoi throws on a text that does not begin with a number, so callers first pick one
  // message type with carrying.
  std::vector<int> slotsReported(const std::vector<Received>& sends) {
    std::vector<int> slots;
    for (const auto& r : sends) slots.push_back(std::stoi(r.text.substr(0, r.text.find(','))));
    return slots;
  }
};

TEST_F(MessageTableTest, PointerFromAnotherProcessIsNeverUsedButOneOfOurOwnIs) {
  struct Case {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::string buffer;
    std::intptr_t answer;
    // Differs from answer only for MSG_NS_REQUEST, so for the other rows the answer cannot show
    // whether the text was used. The buffer and the snapshot have to show it.
    std::intptr_t ownAnswer;
  } cases[] = {
      {MSG_NS_REQUEST, 0, "NS 5 1234 'TXRX=1' a b c", 0, 1},
      {MSG_NS_REQUEST_RELAY, 0, "NS 5 1234 'TXRX=1' a b c", 0, 0},
      {MSG_NS_REPLY, 0, "NS 005 1234 'TXRX=2'   ", 0, 0},
      {MSG_COMMAND_TEXT, 0, "IW 5 'evil' 12", 1, 1},
      {MSG_EXECUTE_COMMAND, 0, "IW 5 'evil' 12", 0, 0},
      {MSG_SLOT_WRITE, 12, "evil", 0, 0},
      {MSG_SLOT_WRITE_SILENT, 12, "evil", 0, 0},
      {MSG_SLOT_READ, 12, std::string(300, 'Z'), 0, 0},
      {MSG_SLOT_READ_IN_RANGE, 12, std::string(300, 'Z'), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The previous round's own call may have overwritten slot 12 or changed the mode, so both are
    // set again before the snapshot.
    putSlot(12, "Studio");
    state().mode = MODE_TXRX;
    // A fresh copy for each round, since the slot reads write into it. The 300 characters of the
    // read rows leave room for the slot's text.
    std::string buffer = c.buffer;
    auto before = snapshot();
    EXPECT_EQ(deliver(c.message, c.wParam, reinterpret_cast<std::intptr_t>(buffer.data())),
              c.answer);
    EXPECT_EQ(buffer, c.buffer) << "buffer untouched";
    EXPECT_TRUE(snapshot() == before) << "nothing happened";
    // Refused messages still count as handled: they get the table's answer and do not fall through
    // to the default procedure.
    EXPECT_TRUE(world().defaultProcCalls.empty());

    // The same buffer of the driver's own acts: the check above proves something.
    EXPECT_EQ(handleOwnMessage(c.message, c.wParam, reinterpret_cast<std::intptr_t>(buffer.data())),
              c.ownAnswer);
    // Either change is enough: a read alters only the buffer, while a write, a command or a relay
    // shows in the snapshot.
    EXPECT_TRUE(buffer != c.buffer || snapshot() != before) << "the own road acts";
  }
}

TEST_F(MessageTableTest, LibraryDeliveryIsTrustedForTheOneMessageItHandsOver) {
  std::string command = "IW 5 'library' 12";
  std::vector<std::tuple<WindowHandle, std::uintptr_t, std::intptr_t>> entryCalls;
  world().onLibraryReceive = [&](WindowHandle main, std::uintptr_t w, std::intptr_t l) {
    entryCalls.emplace_back(main, w, l);
    // The library calls back into the window procedure while its receive entry is still running,
    // and this nested call carries the address.
    mainWindowProc(main, MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(command.data()));
    // Unlike the nested command's answer of 1, so the check below can tell whose result deliver
    // returns.
    return std::intptr_t{77};
  };
  const std::intptr_t textDelivery = LIBRARY_DELIVERY_TEXT | 0x22;
  EXPECT_EQ(deliver(MSG_LIBRARY_DELIVERY, 0x11, textDelivery), 77) << "the receive entry's result";
  EXPECT_EQ(entryCalls, (std::vector<std::tuple<WindowHandle, std::uintptr_t, std::intptr_t>>{
                            {driver(), 0x11, textDelivery}}));
  EXPECT_EQ(slotText(12), "library");

  // The trust is spent: the next message from outside is not honoured.
  std::string evil = "IW 5 'evil' 12";
  // The answer is 1 although the command is not carried out, so only the slot text tells the two
  // apart.
  EXPECT_EQ(deliver(MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(evil.data())), 1);
  EXPECT_EQ(slotText(12), "library");

  // A receive entry that hands nothing over leaves no trust behind either.
  world().onLibraryReceive = [](WindowHandle, std::uintptr_t, std::intptr_t) {
    return std::intptr_t{0};
  };
  EXPECT_EQ(deliver(MSG_LIBRARY_DELIVERY, 0, LIBRARY_DELIVERY_TEXT), 0);
  EXPECT_EQ(deliver(MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(evil.data())), 1);
  EXPECT_EQ(slotText(12), "library");
}

TEST_F(MessageTableTest, LibraryDeliveryOfANumberIsNeverTakenAsAnAddress) {
  // The 2074 says "number": the handed-on lParam is not an address, whatever the message.
  std::string command = "IW 5 'by number' 12";
  world().onLibraryReceive = [&](WindowHandle main, std::uintptr_t, std::intptr_t) {
    // Returns the nested call's answer, so the 1 expected below is that of the refused command.
    return mainWindowProc(main, MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(command.data()));
  };
  EXPECT_EQ(deliver(MSG_LIBRARY_DELIVERY, 0, 0x22), 1) << "the usual answer of 2189";
  EXPECT_EQ(slotText(12), "Studio");
  // The command is dropped before it is counted as received.
  EXPECT_EQ(state().rxCount, 0);
}

TEST_F(MessageTableTest, MessageNestedInsideALibraryDeliveryIsNotTrusted) {
  // The delivered command polls slot 12; while Tolm takes the revertive, another process
  // sends a command by address: it is not part of the delivery.
  std::string poll = "IP 5 12 12 0";
  std::string evil = "IW 5 'evil' 12";
  // Runs while the poll's revertive is being sent, so the second command arrives with the
  // library's receive entry still on the stack. Permission that lasted until that entry returned
  // would let "evil" into slot 12.
  tolm.onMessage = [&](const Delivery&) {
    deliver(MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(evil.data()));
    return std::intptr_t{0};
  };
  world().onLibraryReceive = [&](WindowHandle main, std::uintptr_t, std::intptr_t) {
    return mainWindowProc(main, MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(poll.data()));
  };
  EXPECT_EQ(deliver(MSG_LIBRARY_DELIVERY, 0, LIBRARY_DELIVERY_TEXT), 1);
  auto revertives = tolm.carrying(MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u);
  EXPECT_EQ(revertives[0].text, "IR 005 012 'Studio'");
  EXPECT_EQ(slotText(12), "Studio");
}

TEST_F(MessageTableTest, RevertiveRangeIsClampedToTheSlotsAndAnswersTheMode) {
  FakePeer control;
  control.install();
  deliver(MSG_CONTROL_ATTACH, control.window, 5);
  struct Case {
    std::uintptr_t wParam;
    std::intptr_t lParam;
    int mode;
    // The last slot comes from the low 16 bits of lParam: 0x70005 gives 5, and 0x10000 gives 0 and
    // so no slots. Ends above 4096 are cut, so 0xFFFF stops at 4096, and a start of 0 becomes 1. A
    // start of -1 is not raised to 1 but reports nothing.
    int first, last;  // slots reported; first > last: none
  } cases[] = {
      {3, 0x70005, MODE_TXRX, 3, 5},
      {4090, 5000, MODE_TXRX, 4090, 4096},
      {5000, 5000, MODE_TXRX, 1, 0},
      {0, 2, MODE_TXRX, 1, 2},
      {3, 0x10000, MODE_TXRX, 1, 0},
      {4096, 0xFFFF, 3, 4096, 4096},
      {5, 4, MODE_TXRX, 1, 0},
      {3, 5, MODE_RX_ONLY, 3, 5},
      {static_cast<std::uintptr_t>(-1), 5, MODE_TXRX, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wParam << " " << c.lParam);
    state().mode = c.mode;
    tolm.received.clear();
    control.received.clear();
    // Cleared so that the last entry checked below comes from this call, including rounds that
    // report no slot.
    world().controlTextHistory.clear();
    EXPECT_EQ(deliver(MSG_REVERTIVE_RANGE, c.wParam, c.lParam), c.mode);
    std::vector<int> expected;
    for (int slot = c.first; slot <= c.last; ++slot) expected.push_back(slot);
    EXPECT_EQ(slotsReported(control.carrying(MSG_PEER_SLOT)), expected);
    const auto toTolm = tolm.carrying(MSG_REVERTIVE);
    // In receive-only mode the control still gets its slots but Tolm gets nothing. Mode 3 sends to
    // Tolm just as MODE_TXRX does.
    EXPECT_EQ(toTolm.size(), c.mode == MODE_RX_ONLY ? 0 : expected.size());
    for (const auto& r : toTolm) EXPECT_EQ(r.wParam, 0u);
    ASSERT_FALSE(world().controlTextHistory.empty());
    EXPECT_EQ(world().controlTextHistory.back().first, IDC_TX_COUNT) << "rewritten";
  }

  // From another process, by a number envelope: the reply carries the mode.
  state().mode = MODE_TXRX;
  control.received.clear();
  // The 1 is the result of the envelope send itself. The mode arrives in the reply checked below.
  EXPECT_EQ(control.sendNumber(driver(), MSG_REVERTIVE_RANGE, 3, 0x70005), 1);
  EXPECT_EQ(slotsReported(control.carrying(MSG_PEER_SLOT)), (std::vector<int>{3, 4, 5}));
  ASSERT_FALSE(control.replies.empty());
  EXPECT_EQ(control.replies.back().wParam, 2u);
}

TEST_F(MessageTableTest, NumbersOutsideTheTableGetTheDefaultHandlingAndItsResult) {
  world().defaultProcResult = 77;
  // The last two carry a known number in their low bits with a higher bit set, so they reach the
  // default only if all 32 bits are compared.
  for (std::uint32_t message : {2122u, 2124u, MSG_PEER_WRITE, MSG_PEER_ATTACHED, 0u,
                                MSG_COMMAND_TEXT | 0x10000u, MSG_GET_MODE | 0x80000000u}) {
    SCOPED_TRACE(message);
    world().defaultProcCalls.clear();
    EXPECT_EQ(deliver(message, 0x31, 0x32), 77);
    ASSERT_EQ(world().defaultProcCalls.size(), 1u);
    const Delivery& call = world().defaultProcCalls[0];
    EXPECT_EQ(call.target, driver());
    EXPECT_EQ(call.message, message);
    EXPECT_EQ(call.wParam, 0x31u);
    EXPECT_EQ(call.lParam, 0x32);
  }
  world().defaultProcCalls.clear();
  // Handled numbers never reach it, WM_COMMAND included, whatever its item.
  EXPECT_EQ(deliver(MSG_WM_COMMAND, 0x10385, 0), 0);
  EXPECT_EQ(deliver(MSG_GET_MODE, 0, 0), MODE_TXRX);
  EXPECT_TRUE(world().defaultProcCalls.empty());
  EXPECT_FALSE(state().closing) << "0x10385 is not the Exit item 901";
  EXPECT_EQ(world().quitRequests, 0);
}

TEST_F(MessageTableTest, StandardMessageInsideAnEnvelopeIsHandledAsIfSentDirectly) {
  FakePeer sender;
  sender.install();
  EXPECT_EQ(sender.sendNumber(driver(), MSG_WM_CLOSE, 0, 0), 1);
  EXPECT_TRUE(state().closing);
  EXPECT_EQ(world().quitRequests, 1);
  EXPECT_EQ(tolm.count(MSG_TOLM_DEREGISTER), 1);
  ASSERT_EQ(sender.replies.size(), 1u);
  // The close's own result of 0, as opposed to the 1 that the envelope send returned.
  EXPECT_EQ(sender.replies[0].wParam, 0u);
}

TEST_F(MessageTableTest, ModeAndReferenceQuestions) {
  EXPECT_EQ(deliver(MSG_GET_REFERENCE, 0, 0), 1234);
  EXPECT_EQ(deliver(MSG_GET_MODE, 0, 0), MODE_TXRX);
  tolm.received.clear();
  // A query leaves the mode alone yet is still sent to Tolm, which is why two messages are
  // expected below.
  EXPECT_EQ(deliver(MSG_SET_MODE, MODE_QUERY, 0), MODE_TXRX);
  EXPECT_EQ(state().mode, MODE_TXRX);
  EXPECT_EQ(deliver(MSG_SET_MODE, MODE_RX_ONLY, 0), MODE_RX_ONLY);
  EXPECT_EQ(deliver(MSG_GET_MODE, 0, 0), MODE_RX_ONLY);
  const auto told = tolm.carrying(MSG_TOLM_SET_MODE);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].wParam, 5u);
  EXPECT_EQ(told[0].lParam, 5);
  EXPECT_EQ(told[1].wParam, 1u);
}

TEST_F(MessageTableTest, TolmRelayPassesBothParametersOnAndAnswersZero) {
  // A value other than 0, to show that Tolm's answer is not handed back to the sender.
  tolm.onMessage = [](const Delivery&) { return std::intptr_t{42}; };
  EXPECT_EQ(deliver(MSG_TOLM_RELAY, 0x1234, 0x5678), 0);
  ASSERT_EQ(tolm.received.size(), 1u);
  EXPECT_EQ(tolm.received[0].message, MSG_TOLM_RELAY);
  EXPECT_FALSE(tolm.received[0].copyData);
  EXPECT_EQ(tolm.received[0].wParam, 0x1234u);
  EXPECT_EQ(tolm.received[0].lParam, 0x5678);
}

TEST_F(MessageTableTest, CommandTextAnswersOneAndExecuteCommandZeroValidOrNot) {
  FakePeer sender;
  sender.install();
  struct Case {
    std::uint32_t message;
    const char* text;
    std::uintptr_t answer;
  } cases[] = {{MSG_COMMAND_TEXT, "IW 5 'a' 12", 1},
               {MSG_COMMAND_TEXT, "junk", 1},
               {MSG_EXECUTE_COMMAND, "IW 5 'b' 12", 0},
               {MSG_EXECUTE_COMMAND, "IW 6 'c' 12", 0}};
  for (const auto& c : cases) {
    sender.replies.clear();
    EXPECT_EQ(sender.sendText(driver(), c.message, 0, c.text), 1);
    ASSERT_EQ(sender.replies.size(), 1u);
    EXPECT_EQ(sender.replies[0].wParam, c.answer) << c.text;
  }
  EXPECT_EQ(slotText(12), "b");
  // All four count as received, including the junk and the command for device 6, which leaves "b"
  // in slot 12.
  EXPECT_EQ(state().rxCount, 4);
}

TEST_F(MessageTableTest, RelaysToTheExternalDriverTolmAndTheExternalControl) {
  FakePeer external, control;
  external.install();
  control.install();

  // 2121 without an external driver: handled here.
  EXPECT_EQ(external.sendText(driver(), MSG_NS_REQUEST_RELAY, 0, "NS 5 1234 'TXRX=1' a b c"), 1);
  EXPECT_EQ(external.replies.back().wParam, 0u);
  EXPECT_EQ(state().mode, MODE_RX_ONLY);
  EXPECT_EQ(tolm.carrying(MSG_NS_REPLY).size(), 1u);

  // 2121 with one: passed on to it, not handled, nothing to Tolm.
  deliver(MSG_PEER_ATTACH, external.window, 5);
  // Attaching may itself cause traffic, so both records are emptied before the relay is measured.
  tolm.received.clear();
  external.received.clear();
  EXPECT_EQ(control.sendText(driver(), MSG_NS_REQUEST_RELAY, 0, "NS 5 1234 'TXRX=2' a b c"), 1);
  EXPECT_EQ(control.replies.back().wParam, 0u);
  ASSERT_EQ(external.received.size(), 1u);
  EXPECT_EQ(external.received[0].message, MSG_NS_REQUEST_RELAY);
  EXPECT_EQ(external.received[0].wParam, 0u);
  EXPECT_EQ(external.received[0].text, "NS 5 1234 'TXRX=2' a b c");
  // The request asked for TXRX=2, so handling it here would have changed the mode.
  EXPECT_EQ(state().mode, MODE_RX_ONLY);
  EXPECT_TRUE(tolm.received.empty());

  // 2123 from the external driver: relayed to Tolm.
  EXPECT_EQ(external.sendText(driver(), MSG_NS_REPLY, 0, "NS 005 1234 'TXRX=2' a b c"), 1);
  EXPECT_EQ(external.replies.back().wParam, 0u);
  const auto replies = tolm.carrying(MSG_NS_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].envelope);
  EXPECT_EQ(replies[0].text, "NS 005 1234 'TXRX=2' a b c");

  // 2189 with an external control: passed to it, not executed, not counted; 2777 is.
  deliver(MSG_CONTROL_ATTACH, control.window, 5);
  control.received.clear();
  external.received.clear();
  const int rxBefore = state().rxCount;
  EXPECT_EQ(external.sendText(driver(), MSG_COMMAND_TEXT, 0, "IP 5 12 12 0"), 1);
  EXPECT_EQ(external.replies.back().wParam, 1u);
  ASSERT_EQ(control.received.size(), 1u);
  // The text is unchanged but goes on under another message number.
  EXPECT_EQ(control.received[0].message, MSG_CONTROL_COMMAND);
  EXPECT_EQ(control.received[0].wParam, 0u);
  EXPECT_EQ(control.received[0].text, "IP 5 12 12 0");
  EXPECT_TRUE(external.received.empty()) << "no echo: the command was not dispatched";
  EXPECT_EQ(state().rxCount, rxBefore);

  control.received.clear();
  // The same text under this number skips the control and is executed here: it is counted, echoed
  // to the external driver, and its one polled slot is reported to the control.
  EXPECT_EQ(external.sendText(driver(), MSG_EXECUTE_COMMAND, 0, "IP 5 12 12 0"), 1);
  EXPECT_EQ(external.replies.back().wParam, 0u);
  EXPECT_EQ(state().rxCount, rxBefore + 1);
  ASSERT_FALSE(external.received.empty());
  EXPECT_EQ(external.received[0].message, MSG_PEER_COMMAND_ECHO);
  EXPECT_TRUE(control.carrying(MSG_CONTROL_COMMAND).empty());
  EXPECT_EQ(control.carrying(MSG_PEER_SLOT).size(), 1u);
}

}  // namespace
}  // namespace pellix::testing
