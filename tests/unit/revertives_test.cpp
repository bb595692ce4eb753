// The revertive fan-out: texts, order of the sends per slot, tags, the Tx counter,
// receive-only mode, and commands or attaches that arrive in the middle of a fan-out.
#include "commands/revertives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/slot_commands.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "resources/resource_ids.h"
#include "store/slot_files.h"

namespace pellix::testing {
namespace {

// One send of the fan-out: who got it, the message carried, its wParam and text.
struct Send {
  WindowHandle to;
  std::uint32_t message;
  std::uintptr_t wParam;
  std::string text;
  // Comparing all members lets a whole fan-out be checked against one expected list: a wrong
  // window, message, wParam or text, a missing send or a swapped pair all fail the same EXPECT_EQ.
  bool operator==(const Send&) const = default;
};

// GoogleTest uses this to print a mismatch; without it a failure would show the raw bytes of a
// Send. It must stay in the namespace of Send, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Send& s) {
  return out << s.to << ":" << s.message << "/" << s.wParam << " \"" << s.text << "\"";
}

// Starts the driver and gives both peers a window, but attaches neither, so a test that does not
// call attachBoth works with Tolm alone. The close test calls TearDown and SetUp itself, so both
// must stay repeatable within one test.
class RevertivesTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    start();
    externalDriver.install();
    control.install();
  }
  // The 5 handed over here matches the wParam of the MSG_PEER_SLOT sends expected below. Once both
  // are attached, one slot costs three sends.
  void attachBoth() {
    deliver(MSG_PEER_ATTACH, externalDriver.window, 5);
    deliver(MSG_CONTROL_ATTACH, control.window, 5);
  }
  // The fan-out's sends from delivery `from` on: to Tolm and the peers, not the replies.
  std::vector<Send> sendsSince(std::size_t from) const {
    // Reads the world's single delivery log instead of the fakes' own lists, because separate
    // lists could not show that Tolm got a slot before the peers did.
    std::vector<Send> out;
    for (std::size_t i = from; i < world().deliveries.size(); ++i) {
      const Delivery& d = world().deliveries[i];
      Received r = unpack(d);
      // Messages to the driver and copy-data replies share the log; left in, they would shift the
      // positions that the tests index.
      if (d.target == driver() || r.message == MSG_COPYDATA_REPLY) continue;
      out.push_back({d.target, r.message, r.wParam, r.text});
    }
    return out;
  }
  // Drops the texts, for tests that look at tags alone. Other messages to Tolm are skipped.
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> tolmRevertives() const {
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> out;
    for (const auto& d : tolm.received) {
      Received r = unpack(d);
      if (r.message == MSG_REVERTIVE || r.message == MSG_QUERY_REVERTIVE)
        out.emplace_back(r.message, r.wParam);
    }
    return out;
  }
  FakePeer externalDriver, control;
};

TEST_F(RevertivesTest, EachSlotGoesToTolmThenTheExternalDriverThenTheControl) {
  attachBoth();
  putSlot(3, "c");
  putSlot(4, "d");
  // Taken after the attaches and the slot setup, so whatever those sent stays out of the
  // comparison.
  const std::size_t from = world().deliveries.size();
  const int txBefore = state().txCount;
  sendRevertives(3, 4, RevertiveKind::Plain, 0);
  const WindowHandle t = tolm.window, e = externalDriver.window, c = control.window;
  // One slot is finished with all three windows before the next begins. Tolm's text pads both
  // numbers to three digits; the peers get the bare slot number, a comma and the stored text.
  EXPECT_EQ(sendsSince(from), (std::vector<Send>{
                                  {t, MSG_REVERTIVE, 0, "IR 005 003 'c'"},
                                  {e, MSG_PEER_SLOT, 5, "3,c"},
                                  {c, MSG_PEER_SLOT, 5, "3,c"},
                                  {t, MSG_REVERTIVE, 0, "IR 005 004 'd'"},
                                  {e, MSG_PEER_SLOT, 5, "4,d"},
                                  {c, MSG_PEER_SLOT, 5, "4,d"},
                              }));
  EXPECT_EQ(state().txCount, txBefore + 2) << "only Tolm's revertives count";
  // The literal fits because the count is still 0 before the call: attaching and filling slots add
  // nothing to it.
  EXPECT_EQ(world().panelText(IDC_TX_COUNT), "00000002");
}

TEST_F(RevertivesTest, RevertiveAndPeerTextsCarryTheSlotTextUnchanged) {
  attachBoth();
  const std::string full(256, 'z');  // a record without its NUL, as another program may leave it
  // Three digits are a minimum width: 7 becomes 007, while 4096 keeps its four. Quotes inside a
  // slot text are not escaped, so the first quote after the opening one need not end the text.
  struct Case {
    int slot;
    std::string stored;
    std::string toTolm, toPeers;
  } cases[] = {
      {12, "Studio", "IR 005 012 'Studio'", "12,Studio"},
      {12, "", "IR 005 012 ''", "12,"},
      {7, "it's 'quoted'", "IR 005 007 'it's 'quoted''", "7,it's 'quoted'"},
      {4096, "top", "IR 005 4096 'top'", "4096,top"},
      {13, full, "IR 005 013 '" + full + "'", "13," + full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    {
      // Changes the file behind the running driver, so a text kept in memory would fail the test.
      // Opening with in and out together preserves the other records; out alone would truncate the
      // file. The braces close the stream, and so flush it, before the fan-out reads.
      std::fstream file(primaryPath(), std::ios::in | std::ios::out | std::ios::binary);
      // Slots count from 1 and a record has 256 bytes, so slot 12 starts at 11 * 256 = 2816 and
      // slot 13 at 3072.
      file.seekp((c.slot - 1) * 256);
      std::string record = c.stored;
      // Padding to the full record wipes what an earlier case left: the empty text of the second
      // case overwrites "Studio" in slot 12.
      record.resize(256, '\0');
      file << record;
    }
    const std::size_t from = world().deliveries.size();
    sendRevertives(c.slot, c.slot, RevertiveKind::Plain, 0);
    const auto sends = sendsSince(from);
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].text, c.toTolm);
    EXPECT_EQ(sends[1].text, c.toPeers);
    EXPECT_EQ(sends[2].text, c.toPeers);
  }
}

// The mark is or-ed in: tag 7 becomes 7 + 32768 = 32775. A tag of 0x8000 therefore stays 0x8000,
// where adding would carry out of the 16 bits and arrive as 0. Plain revertives keep the tag
// unmarked, on the last slot too.
TEST_F(RevertivesTest, TagBecomesTolmsWParamWithBit15OnTheLastSlotOfAQuery) {
  constexpr auto P = MSG_REVERTIVE;
  constexpr auto Q = MSG_QUERY_REVERTIVE;
  using List = std::vector<std::pair<std::uint32_t, std::uintptr_t>>;
  struct Case {
    // The kind is an int so that the table can list raw values, which the call casts. Tag 0x12345
    // loses its top digit and arrives as 0x2345, and with the mark as 0xA345. The range 5 to 4 has
    // no last slot, so not even a lone mark is sent.
    int first, last, kind, tag;
    List expected;
  } cases[] = {
      {4, 6, 1, 7, {{P, 7}, {P, 7}, {P, 7}}},
      {4, 6, 2, 7, {{Q, 7}, {Q, 7}, {Q, 32775}}},
      {9, 9, 2, 3, {{Q, 32771}}},
      {4, 5, 3, 0, {{Q, 0}, {Q, 0x8000}}},  // any kind but 1 behaves as a query
      {4, 5, 0, 1, {{Q, 1}, {Q, 0x8001}}},
      {4, 5, 1, 0x8000, {{P, 0x8000}, {P, 0x8000}}},
      {4, 5, 2, 0x8000, {{Q, 0x8000}, {Q, 0x8000}}},
      {4, 5, 2, 0x12345, {{Q, 0x2345}, {Q, 0xA345}}},  // 16 bits travel by envelope
      {5, 4, 2, 7, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last << " kind " << c.kind);
    tolm.received.clear();
    sendRevertives(c.first, c.last, static_cast<RevertiveKind>(c.kind), c.tag);
    EXPECT_EQ(tolmRevertives(), c.expected);
  }
}

// Three windows times 4096 slots give 12288 sends, but the counter rises by 4096, since peer sends
// are not counted.
TEST_F(RevertivesTest, PollOfEverySlotWithBothPeersMakes12288Sends) {
  attachBoth();
  putSlot(4096, "last");
  const std::size_t from = world().deliveries.size();
  const int txBefore = state().txCount;
  EXPECT_EQ(pollCommand("IP 5 1 4096 0"), 1);
  const auto sends = sendsSince(from);
  EXPECT_EQ(sends.size(), 12288u);
  EXPECT_EQ(state().txCount, txBefore + 4096);
  EXPECT_EQ(externalDriver.carrying(MSG_PEER_SLOT).size(), 4096u);
  EXPECT_EQ(control.carrying(MSG_PEER_SLOT).size(), 4096u);
  // Guards the loop below, which reads i + 1 and i + 2 and would run past the end if the last
  // group were incomplete.
  ASSERT_EQ(sends.size() % 3, 0u);
  for (std::size_t i = 0; i < sends.size(); i += 3) {
    ASSERT_EQ(sends[i].to, tolm.window) << i;
    ASSERT_EQ(sends[i + 1].to, externalDriver.window) << i;
    ASSERT_EQ(sends[i + 2].to, control.window) << i;
  }
  // The three sends of slot n start at index 3 * (n - 1), which puts Tolm's text for slot 4096 at
  // 3 * 4095 = 12285.
  EXPECT_EQ(sends[12285].text, "IR 005 4096 'last'");
  char shown[16];
  std::snprintf(shown, sizeof shown, "%08d", txBefore + 4096);
  EXPECT_EQ(world().panelText(IDC_TX_COUNT), shown);
}

TEST_F(RevertivesTest, ReceiveOnlyModeFeedsOnlyThePeersAndKeepsTheCount) {
  attachBoth();
  state().mode = MODE_RX_ONLY;
  // A nonzero start makes both mistakes visible: an unwanted increment would give 42, a reset 0.
  state().txCount = 41;
  tolm.received.clear();
  const std::size_t from = world().deliveries.size();
  // A peer's write (a write command would go to the external driver instead).
  handleOwnMessage(MSG_SLOT_WRITE, 12, reinterpret_cast<std::intptr_t>("x"));
  EXPECT_EQ(sendsSince(from), (std::vector<Send>{{externalDriver.window, MSG_PEER_SLOT, 5, "12,x"},
                                                 {control.window, MSG_PEER_SLOT, 5, "12,x"}}));
  EXPECT_TRUE(tolm.received.empty());
  EXPECT_EQ(state().txCount, 41);
  EXPECT_EQ(world().panelText(IDC_TX_COUNT), "00000041") << "the field is still rewritten";
  // The mode holds back the revertive, not the write, so the slot has its new text afterwards.
  EXPECT_EQ(slotText(12), "x");
}

// Only receive-only holds revertives back: before the registration (mode 0) and in the
// modes shown like Tx/Rx they go to Tolm as usual.
TEST_F(RevertivesTest, EveryModeButReceiveOnlySendsToTolm) {
  putSlot(12, "Studio");
  for (int mode : {MODE_NONE, MODE_TXRX, 3, MODE_QUERY, MODE_RX_ONLY}) {
    SCOPED_TRACE(mode);
    // sendRevertives looks at the mode when it is called, so setting the state directly is enough
    // to switch between passes.
    state().mode = mode;
    tolm.received.clear();
    sendRevertives(12, 12, RevertiveKind::Plain, 0);
    const auto sent = tolm.carrying(MSG_REVERTIVE);
    if (mode == MODE_RX_ONLY) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].text, "IR 005 012 'Studio'");
    }
  }
}

TEST_F(RevertivesTest, EmptyRangeSendsNothingButRewritesTheTxField) {
  attachBoth();
  state().txCount = 7;
  // Cleared so that the one expected entry must come from this call, whose loop over the slots
  // runs zero times because first is greater than last.
  world().controlTextHistory.clear();
  const std::size_t from = world().deliveries.size();
  sendRevertives(5, 4, RevertiveKind::Query, 0);
  EXPECT_TRUE(sendsSince(from).empty());
  EXPECT_EQ(world().controlTextHistory,
            (std::vector<std::pair<int, std::string>>{{IDC_TX_COUNT, "00000007"}}));
}

TEST_F(RevertivesTest, WriteArrivingInsideTheFanOutIsReportedWithItsNewText) {
  // Tolm answers the first revertive of a query of slots 1 to 3 by writing slot 3, the
  // way another process's command reaches the driver while it waits in a send.
  struct Road {
    // The same command travels once as a copied block and once as a pointer passed straight to the
    // handler; both must lead to the same sends.
    const char* name;
    std::function<void(const std::string&)> send;
  } roads[] = {
      {"envelope",
       [&](const std::string& command) {
         // The block has a fixed size and starts as zeros, so the command ends in a NUL although
         // the copy below leaves the terminator out. This holds while the command is shorter than
         // the block.
         std::vector<char> block(ENVELOPE_TEXT_BYTES, 0);
         std::copy(command.begin(), command.end(), block.begin());
         // The message number sits in the upper 16 bits, leaving the lower 16 for the wParam,
         // which is 0 as in the direct call.
         platform::sendCopyData(driver(), tolm.window, MSG_COMMAND_TEXT << 16, block.data(),
                                ENVELOPE_TEXT_BYTES);
       }},
      {"own message",
       [&](const std::string& command) {
         std::string copy = command;
         handleOwnMessage(MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(copy.data()));
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    // The first road leaves 'new' in slot 3; without this reset, a write that failed on the second
    // road would go unnoticed.
    putSlot(1, "a");
    putSlot(2, "b");
    putSlot(3, "c");
    bool injected = false;
    tolm.onMessage = [&](const Delivery& d) {
      if (!injected && unpack(d).message == MSG_QUERY_REVERTIVE) {
        // Stays set, because the query's sends for slots 2 and 3 run this hook too and would write
        // again.
        injected = true;
        road.send("IW 5 'new' 3");
      }
      return std::intptr_t{0};
    };
    tolm.received.clear();
    EXPECT_EQ(queryCommand("IQ 5 1 3 7"), 1);
    std::vector<Send> seen;
    for (const auto& d : tolm.received) {
      Received r = unpack(d);
      if (r.message == MSG_REVERTIVE || r.message == MSG_QUERY_REVERTIVE)
        seen.push_back({tolm.window, r.message, r.wParam, r.text});
    }
    const WindowHandle t = tolm.window;
    // The write runs to its end while the query's first send is still waiting, so its revertive
    // lands between slots 1 and 2. The query reads a slot when it reaches it, so slot 3 goes out
    // as 'new'; texts gathered beforehand would still say 'c'. The nested write does not disturb
    // the query's tag 7 or its end mark.
    EXPECT_EQ(seen, (std::vector<Send>{
                        {t, MSG_QUERY_REVERTIVE, 7, "IR 005 001 'a'"},
                        {t, MSG_REVERTIVE, 0, "IR 005 003 'new'"},  // the nested write's own
                        {t, MSG_QUERY_REVERTIVE, 7, "IR 005 002 'b'"},
                        {t, MSG_QUERY_REVERTIVE, 0x8007, "IR 005 003 'new'"},
                    }));
  }
}

TEST_F(RevertivesTest, PeerAttachingInsideTheFanOutGetsTheSlotsThatFollow) {
  int revertives = 0;
  tolm.onMessage = [&](const Delivery& d) {
    // The attach is handled before Tolm's second send returns. A peer handle read before the loop,
    // or before Tolm's send, would be out of date here and slot 2 would be lost.
    if (unpack(d).message == MSG_REVERTIVE && ++revertives == 2)
      deliver(MSG_PEER_ATTACH, externalDriver.window, 5);
    return std::intptr_t{0};
  };
  sendRevertives(1, 3, RevertiveKind::Plain, 0);
  std::vector<std::string> texts;
  for (const auto& r : externalDriver.carrying(MSG_PEER_SLOT)) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"2,", "3,"}))
      << "attached while Tolm had slot 2: that slot's peer text follows";
  // The confirmation of the attach has to precede the first slot text.
  EXPECT_EQ(externalDriver.received.front().message, MSG_PEER_ATTACHED);
}

// A close request (as `pellixctl close` sends it) handled while a fan-out waits in one of
// its sends: the driver deregisters and closes its files, and from then on neither Tolm nor
// a peer gets one more revertive.
TEST_F(RevertivesTest, CloseInsideTheFanOutEndsItBeforeTheNextSend) {
  // The ranges span 4096 slots, so a fan-out that carried on after the close would go far beyond
  // the limit checked at the end.
  struct Fanout {
    const char* name;
    std::function<void()> run;
  } fanouts[] = {
      {"IP", [] { pollCommand("IP 5 1 4096 0"); }},
      {"IQ", [] { queryCommand("IQ 5 1 4096 3"); }},
      {"revertive range", [this] { deliver(MSG_REVERTIVE_RANGE, 1, 4096); }},
  };
  struct Where {
    const char* name;
    int count;  // the close comes inside the count-th send that this window takes
  } wheres[] = {{"Tolm", 3}, {"external driver", 2}, {"control", 5}};
  for (const Fanout& fanout : fanouts)
    for (const Where& where : wheres) {
      SCOPED_TRACE(::testing::Message() << fanout.name << " / " << where.name);
      // Each case closes the driver: a fresh one for each.
      TearDown();
      // New fakes drop the hooks and received lists of the previous case. They are replaced before
      // SetUp, which installs the peers' windows.
      tolm = FakeTolm{};
      externalDriver = FakePeer{};
      control = FakePeer{};
      SetUp();
      attachBoth();
      putSlot(5, "held");
      int seen = 0;
      auto closeAt = [&](std::uint32_t message) {
        const bool revertive =
            message == MSG_REVERTIVE || message == MSG_QUERY_REVERTIVE || message == MSG_PEER_SLOT;
        // The count is passed once, so the driver is told to close once per case. Other messages,
        // such as the deregistration, do not advance it.
        if (revertive && ++seen == where.count) deliver(MSG_CLOSE_DRIVER, 0, 0);
      };
      const bool atTolm = std::string(where.name) == "Tolm";
      // When the close belongs to Tolm this still picks the external driver, whose hook then does
      // nothing but answer 1.
      FakePeer& peerHit = std::string(where.name) == "control" ? control : externalDriver;
      tolm.onMessage = [&](const Delivery& d) {
        if (atTolm) closeAt(unpack(d).message);
        return std::intptr_t{0};
      };
      peerHit.onMessage = [&](const Received& r) {
        if (!atTolm) closeAt(r.message);
        return std::intptr_t{1};
      };
      const std::size_t from = world().deliveries.size();
      fanout.run();
      EXPECT_FALSE(slotFilesOpen());
      // Here 0 means "not seen". It cannot be a real position, because the attaches are already in
      // the log and the search starts behind them.
      std::size_t deregistered = 0, lastRevertive = 0, revertives = 0;
      for (std::size_t i = from; i < world().deliveries.size(); ++i) {
        const Received r = unpack(world().deliveries[i]);
        if (r.message == MSG_TOLM_DEREGISTER) deregistered = i;
        if (r.message == MSG_REVERTIVE || r.message == MSG_QUERY_REVERTIVE ||
            r.message == MSG_PEER_SLOT) {
          lastRevertive = i;
          ++revertives;
        }
      }
      ASSERT_NE(deregistered, 0u) << "the close was handled";
      // A send is logged before its window handles it, so the revertive that carried the close has
      // a lower index than the deregistration. One sent afterwards would have a higher index.
      EXPECT_LT(lastRevertive, deregistered);
      // At three sends a slot, the close falls in send 7 for Tolm (2 * 3 + 1), send 5 for the
      // external driver (3 + 2) and send 15 for the control (5 * 3).
      EXPECT_LT(revertives, 20u);
    }
}

}  // namespace
}  // namespace pellix::testing
