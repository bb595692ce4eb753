// NS status requests: the reference check, the TXRX setting, the reply to Tolm, the NS
// path's own mode texts, and long fields that must be cut without overflowing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "messaging/ns_request.h"
#include "resources/resource_ids.h"

namespace pellix::testing {
namespace {

const std::string kVersion = PELLIX_TEST_VERSION;

class NsTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    start();
  }
  std::vector<std::string> replies() const {
    std::vector<std::string> texts;
    for (const auto& r : tolm.carrying(MSG_NS_REPLY)) {
      EXPECT_TRUE(r.envelope) << "by Tolm's copy-data transport";
      EXPECT_EQ(r.wParam, 0u);
      texts.push_back(r.text);
    }
    return texts;
  }
};

TEST_F(NsTest, RequestsSetOrReportTheModeAndAreAnsweredToTolm) {
  struct Case {
    const char* text;
    int modeBefore;
    int result;
    int modeAfter;
    std::optional<std::string> reply;
    std::optional<int> told;  // MSG_TOLM_SET_MODE sent with this mode
    std::int32_t reference = 1234;
  } cases[] = {
      {"NS 5 1234 'TXRX=1' a b c", 2, 1, 1, "NS 005 1234 'TXRX=1' a b c", 1},
      {"NS 5 1234 'txrx = 2' a b c", 1, 1, 2, "NS 005 1234 'TXRX=2' a b c", 2},
      {"NS 5 1234 TxRx=2 x y z", 1, 1, 2, "NS 005 1234 'TXRX=2' x y z", 2},
      {"NS 5 1234 '  TXRX   1  ' a", 2, 1, 1, "NS 005 1234 'TXRX=1' a  ", 1},
      {"NS 5 1234 'TXRX=1=2'", 2, 1, 1, "NS 005 1234 'TXRX=1'   ", 1},
      {"NS 5 1234 'TXRX=+2abc' q", 1, 1, 2, "NS 005 1234 'TXRX=2' q  ", 2},
      {"NS 5 1234 'TXRX=2' a b c", 2, 1, 2, "NS 005 1234 'TXRX=2' a b c", 2},  // told again
      {"NS 5 1234 TXRX", 1, 1, 1, "NS 005 1234 'TXRX=1'   ", std::nullopt},
      {"NS 5 1234 'TXRX=9' x y z", 2, 1, 2, "NS 005 1234 'TXRX=2' x y z", std::nullopt},
      {"NS 5 1234 'TXRX=' a", 3, 1, 3, "NS 005 1234 'TXRX=3' a  ", std::nullopt},
      {"NS 9 1234 'TXRX=1'", 2, 1, 1, "NS 005 1234 'TXRX=1'   ", 1},  // device not tested
      {"NS 5 01234 'TXRX=1'", 2, 1, 1, "NS 005 1234 'TXRX=1'   ", 1},
      {"NS 5 7 'TXRX=2' a", 1, 1, 2, "NS 005 007 'TXRX=2' a  ", 2, 7},
      {"NS 5 1234 'MODE=2' a b c", 1, 0, 1, std::nullopt, std::nullopt},
      {"NS 5 1234 'TXRXX=1'", 2, 0, 2, std::nullopt, std::nullopt},
      {"NS 5 1234 '' a", 2, 0, 2, std::nullopt, std::nullopt},
      {"NS 5 99 'TXRX=1' a b c", 2, 0, 2, std::nullopt, std::nullopt},
      {"NS 5", 2, 0, 2, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    state().mode = c.modeBefore;
    state().tolmReference = c.reference;
    tolm.received.clear();
    world().controlTextHistory.clear();
    world().titles.clear();

    EXPECT_EQ(handleNsRequest(c.text), c.result);
    EXPECT_EQ(state().mode, c.modeAfter);
    EXPECT_EQ(replies(), c.reply ? std::vector<std::string>{*c.reply} : std::vector<std::string>{});
    if (!c.reply) {
      EXPECT_TRUE(tolm.received.empty()) << "a refused request sends nothing";
    }
    const auto told = tolm.carrying(MSG_TOLM_SET_MODE);
    if (c.told) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].wParam, static_cast<std::uintptr_t>(*c.told));
      EXPECT_EQ(told[0].lParam, 5);
      EXPECT_EQ(tolm.messageNumbers().front(), MSG_TOLM_SET_MODE) << "before the reply";
      // The NS path's own texts, unlike showMode's "Tx/Rx", "TXRX" and "RxOnly".
      const bool rxOnly = *c.told == 1;
      EXPECT_EQ(world().controlTextHistory,
                (std::vector<std::pair<int, std::string>>{
                    {IDC_INTERFACE_MODE, rxOnly ? "Rx Only" : "TxRx"}}));
      EXPECT_EQ(world().titles[driver()],
                std::string("ID_005 - ") + (rxOnly ? "Rx Only" : "Tx/Rx") + " - V" + kVersion);
    } else {
      EXPECT_TRUE(told.empty());
      EXPECT_TRUE(world().controlTextHistory.empty());
      EXPECT_TRUE(world().titles.empty());
    }
  }
}

TEST_F(NsTest, LongFieldsAreCutAndTheReplyKeptTo383Characters) {
  const std::string a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
  const std::string head = "NS 005 1234 'TXRX=2' ";

  // Echoed fields: each cut to 259 by the tokenizer, the reply to 383.
  EXPECT_EQ(handleNsRequest(("NS 5 1234 'TXRX=2' " + a + " " + b + " " + c).c_str()), 1);
  const std::string full =
      head + a.substr(0, 259) + " " + b.substr(0, 259) + " " + c.substr(0, 259);
  EXPECT_EQ(replies(), std::vector<std::string>{full.substr(0, 383)});

  // A long value: cut, read as a number that is neither 1 nor 2, so nothing changes.
  tolm.received.clear();
  state().mode = MODE_RX_ONLY;
  EXPECT_EQ(handleNsRequest(("NS 5 1234 'TXRX=" + std::string(1000, '2') + "' x").c_str()), 1);
  EXPECT_EQ(state().mode, MODE_RX_ONLY);
  EXPECT_EQ(replies(), std::vector<std::string>{"NS 005 1234 'TXRX=1' x  "});

  // A long key is no TXRX key.
  tolm.received.clear();
  EXPECT_EQ(handleNsRequest(("NS 5 1234 '" + std::string(1000, 'k') + "=2' x").c_str()), 0);
  EXPECT_TRUE(tolm.received.empty());

  // Every field long at once, the reference among them.
  EXPECT_EQ(
      handleNsRequest(("NS " + a + " " + b + " '" + c + "' " + a + " " + b + " " + c).c_str()), 0);
  state().tolmReference = 0;  // field 2 of b's reads as 0
  state().mode = MODE_TXRX;
  EXPECT_EQ(handleNsRequest(
                ("NS " + a + " " + b + " 'TxRx=1" + c + "' " + a + " " + b + " " + c).c_str()),
            1);
  EXPECT_EQ(state().mode, MODE_RX_ONLY);
  ASSERT_FALSE(replies().empty());
  EXPECT_EQ(replies().back().size(), 383u);
}

// Tolm may send a command back while it handles MSG_TOLM_SET_MODE; that command parses
// over the field table, but the reply still echoes the request's own fields 4 to 6.
TEST_F(NsTest, CommandNestedInTheModeChangeDoesNotAlterTheEchoedFields) {
  std::string poll = "IP 5 1 1 77";
  tolm.onMessage = [&](const Delivery& d) {
    if (d.message == MSG_TOLM_SET_MODE)
      handleOwnMessage(MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(poll.data()));
    return std::intptr_t{0};
  };
  EXPECT_EQ(handleNsRequest("NS 5 1234 'TXRX=1' a b c"), 1);
  EXPECT_EQ(replies(), std::vector<std::string>{"NS 005 1234 'TXRX=1' a b c"});
}

// A close request handled while Tolm is told the new mode: the driver deregisters inside
// that send, and the NS reply, and the relays of a peer's NS reply or message, must not
// follow it to Tolm.
TEST_F(NsTest, CloseInsideTheModeChangeSendsNothingAfterTheDeregistration) {
  state().tolmReference = 1234;
  tolm.onMessage = [&](const Delivery& d) {
    if (unpack(d).message == MSG_TOLM_SET_MODE) deliver(MSG_CLOSE_DRIVER, 0, 0);
    return std::intptr_t{0};
  };
  tolm.received.clear();
  handleNsRequest("NS 5 1234 'TXRX=1' a b c");
  deliver(MSG_TOLM_RELAY, 1, 2);
  std::vector<std::uint32_t> atTolm;
  for (const auto& d : tolm.received) atTolm.push_back(unpack(d).message);
  ASSERT_FALSE(atTolm.empty());
  EXPECT_EQ(atTolm.back(), MSG_TOLM_DEREGISTER) << "nothing reaches Tolm after it";
}

}  // namespace
}  // namespace pellix::testing
