// The message transport: sendLinkText's choice of transport, the copy-data envelope
// both ways, the reply envelope and the last-reply store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "messaging/transport.h"

namespace pellix::testing {
namespace {

std::vector<char> numberBlock(const char* digits) {
  std::vector<char> block(ENVELOPE_NUMBER_BYTES, 0);
  std::memcpy(block.data(), digits, std::strlen(digits));
  return block;
}

std::vector<char> textBlock(const std::string& text, std::size_t size = ENVELOPE_TEXT_BYTES) {
  std::vector<char> block(size, 0);
  std::copy_n(text.begin(), std::min(text.size(), size), block.begin());
  return block;
}

class EnvelopeTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    start();
    peer.install();
  }
  std::intptr_t sendText(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                         const char* text) {
    return sendLinkText(target, message, wParam, text, TRANSPORT_COPYDATA);
  }
  FakePeer peer;
};

TEST_F(EnvelopeTest, SendingPacksTheMessageWordAndATextOrNumberBlock) {
  const std::string longText(600, 'L');
  struct Case {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;  // a number, or the address of a text
    Payload payload;
    std::uint32_t dwData;
    std::vector<char> block;
  } cases[] = {
      {2723, 3, 0xABCD, Payload::Number, (2723u << 16) | 3, numberBlock("0000abcd")},
      {2723, 0x12345, -1, Payload::Number, (2723u << 16) | 0x2345, numberBlock("ffffffff")},
      {MSG_REVERTIVE, 7, reinterpret_cast<std::intptr_t>("IR 005 012 'Studio'"), Payload::Text,
       (MSG_REVERTIVE << 16) | 7, textBlock("IR 005 012 'Studio'")},
      {MSG_PEER_SLOT, 0x18005, reinterpret_cast<std::intptr_t>(longText.c_str()), Payload::Text,
       (MSG_PEER_SLOT << 16) | 0x8005, textBlock(longText.substr(0, 512))},
      {MSG_PEER_SLOT, 0, reinterpret_cast<std::intptr_t>(""), Payload::Text, MSG_PEER_SLOT << 16,
       textBlock("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    world().deliveries.clear();
    sendEnvelope(driver(), peer.window, c.message, c.wParam, c.lParam, 0, c.payload);
    ASSERT_FALSE(world().deliveries.empty());
    const Delivery& d = world().deliveries.front();
    EXPECT_EQ(d.target, peer.window);
    EXPECT_EQ(d.message, MSG_WM_COPYDATA);
    EXPECT_EQ(d.wParam, driver()) << "the sender's window";
    EXPECT_TRUE(d.copyData);
    EXPECT_EQ(d.dwData, c.dwData);
    EXPECT_EQ(d.block, c.block);
  }
}

TEST_F(EnvelopeTest, TransportByteIsTestedAsBitsLibraryFirst) {
  struct Case {
    std::uint8_t transport;
    const char* road;
  } cases[] = {{0, "direct"},  {1, "direct"},  {2, "envelope"},  {3, "envelope"},
               {4, "library"}, {6, "library"}, {0xFF, "library"}};
  const char* text = "12,Studio";
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.transport));
    world().librarySends.clear();
    peer.received.clear();
    world().onLibrarySend = [](const LibrarySend&) { return std::intptr_t{41}; };
    peer.answer = 42;
    std::intptr_t result =
        sendLinkText(peer.window, MSG_PEER_SLOT, 5, text, static_cast<Transport>(c.transport));
    if (std::string(c.road) == "library") {
      EXPECT_EQ(result, 41);
      ASSERT_EQ(world().librarySends.size(), 1u);
      const LibrarySend& call = world().librarySends[0];
      EXPECT_EQ(call.target, peer.window);
      EXPECT_EQ(call.message, static_cast<int>(MSG_PEER_SLOT));
      EXPECT_EQ(call.wParam, 5);
      EXPECT_EQ(call.lParam, reinterpret_cast<std::intptr_t>(text));
      EXPECT_EQ(call.textFlag, 1);
      EXPECT_EQ(call.textLength, 10);
      EXPECT_TRUE(peer.received.empty());
    } else {
      EXPECT_EQ(result, 42);
      EXPECT_TRUE(world().librarySends.empty());
      ASSERT_EQ(peer.received.size(), 1u);
      EXPECT_EQ(peer.received[0].message, MSG_PEER_SLOT);
      EXPECT_EQ(peer.received[0].envelope, std::string(c.road) == "envelope");
      if (!peer.received[0].envelope) {
        EXPECT_EQ(peer.received[0].lParam, reinterpret_cast<std::intptr_t>(text)) << "by address";
      } else {
        EXPECT_EQ(peer.received[0].text, text);
      }
    }
  }
}

TEST_F(EnvelopeTest, ReceiverResultReachesTheSenderAsItsLow16Bits) {
  // The driver sends MSG_GET_REFERENCE to its own window by envelope: the receiving
  // half answers with the reference in a reply envelope, the sending half returns it.
  struct Case {
    std::int32_t reference;
    std::intptr_t seen;
  } cases[] = {{1234, 1234}, {70000, 4464}, {-1, 65535}, {0x10000, 0}};
  for (const auto& c : cases) {
    state().tolmReference = c.reference;
    EXPECT_EQ(sendText(driver(), MSG_GET_REFERENCE, 0, ""), c.seen) << c.reference;
    EXPECT_EQ(state().lastReplyResult, c.seen);

    peer.replies.clear();
    EXPECT_EQ(peer.sendText(driver(), MSG_GET_REFERENCE, 0, "x"), 1);
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].wParam, static_cast<std::uintptr_t>(c.seen));
    EXPECT_EQ(peer.replies[0].block, textBlock("x")) << "the request's block comes back";
  }
}

TEST_F(EnvelopeTest, TextRequestIsHandledAsItsBytesUpToTheFirstNulOr512) {
  // 20 bytes without a NUL: handled as those 20 characters.
  const std::string command = "IW 5 'abcdefghij' 12";
  ASSERT_EQ(command.size(), 20u);
  EXPECT_EQ(peer.sendBlock(driver(), MSG_COMMAND_TEXT << 16, textBlock(command, 20)), 1);
  EXPECT_EQ(slotText(12), "abcdefghij");
  ASSERT_EQ(peer.replies.size(), 1u);
  EXPECT_EQ(peer.replies[0].wParam, 1u);
  EXPECT_EQ(peer.replies[0].block, textBlock(command)) << "513 bytes back, NULs after the text";

  // 600 bytes without a NUL: cut to 512 characters and a NUL.
  peer.replies.clear();
  const std::string junk(600, 'j');
  EXPECT_EQ(peer.sendBlock(driver(), 2122u << 16, textBlock(junk, 600)), 1);
  ASSERT_EQ(peer.replies.size(), 1u);
  EXPECT_EQ(peer.replies[0].block, textBlock(junk.substr(0, 512)));
}

TEST_F(EnvelopeTest, ReplyCarriesTheTextThatTheHandlingLeftInTheBlock) {
  putSlot(12, "Studio");
  std::vector<char> block(ENVELOPE_TEXT_BYTES, 'J');  // no NUL anywhere
  EXPECT_EQ(peer.sendBlock(driver(), (MSG_SLOT_READ << 16) | 12, block), 1);
  ASSERT_EQ(peer.replies.size(), 1u);
  // The reply carries the whole block as the handling left it: the slot's text and its
  // NUL, then the sender's own bytes (where a sender keeps the token of its request).
  std::vector<char> expected = block;
  std::memcpy(expected.data(), "Studio", 7);
  expected[512] = '\0';
  EXPECT_EQ(peer.replies[0].block, expected);
  EXPECT_EQ(peer.replies[0].wParam, 0u);
}

TEST_F(EnvelopeTest, NumberRequestIsReadAsUpTo8HexDigitsAndEchoedInTheReply) {
  // MSG_TOLM_RELAY passes its lParam on to Tolm, so Tolm shows the number delivered.
  struct Case {
    const char* digits;
    std::uint32_t number;
    const char* echoed;
  } cases[] = {
      {"0000abcd", 0xABCD, "0000abcd"},
      {"ABCDEF12", 0xABCDEF12, "abcdef12"},
      {"12g45678", 0x12, "00000012"},
      {"1234567", 0x1234567, "01234567"},
      {"zz", 0, "00000000"},
      {"ffffffff", 0xFFFFFFFF, "ffffffff"},
      {" 12", 0, "00000000"},
      {"", 0, "00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    peer.sendNumber(driver(), MSG_TOLM_RELAY, 0, 0x5555);  // an earlier number is not kept
    peer.replies.clear();
    EXPECT_EQ(peer.sendBlock(driver(), (MSG_TOLM_RELAY << 16) | 9, numberBlock(c.digits)), 1);
    auto relayed = tolm.carrying(MSG_TOLM_RELAY);
    ASSERT_FALSE(relayed.empty());
    EXPECT_EQ(relayed.back().wParam, 9u);
    EXPECT_EQ(static_cast<std::uint32_t>(relayed.back().lParam), c.number);
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].block, numberBlock(c.echoed));
    EXPECT_EQ(peer.replies[0].wParam, 0u) << "the relay answers 0";
  }
  // Nine digits in a 16-byte block: only the first eight count.
  std::vector<char> nine = numberBlock("123456789");
  peer.sendBlock(driver(), MSG_TOLM_RELAY << 16, nine);
  EXPECT_EQ(static_cast<std::uint32_t>(tolm.carrying(MSG_TOLM_RELAY).back().lParam), 0x12345678u);
}

TEST_F(EnvelopeTest, ReceivedReplyIsStoredAndNeverAnswered) {
  struct Case {
    std::uint32_t word;
    std::vector<char> block;
    std::string stored;  // the 513 bytes of lastReplyText, up to its last non-NUL byte
  } cases[] = {
      {0x1234, textBlock("hello world"), "hello world"},
      {7, numberBlock("0000abcd"), "0000abcd"},
      {0, textBlock("abc", 3), "abc"},  // no NUL: 3 bytes, the rest zero-filled
      {0xFFFF, textBlock(std::string(600, 'r'), 600), std::string(513, 'r')},
      {2, textBlock("", 1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::size_t before = world().deliveries.size();
    EXPECT_EQ(peer.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | c.word, c.block), 1);
    EXPECT_EQ(world().deliveries.size(), before + 1) << "a reply sends nothing";
    EXPECT_EQ(state().lastReplyResult, static_cast<std::int32_t>(c.word));
    std::string stored(state().lastReplyText.data(), state().lastReplyText.size());
    stored.erase(stored.find_last_not_of('\0') + 1);
    EXPECT_EQ(stored, c.stored);
  }
}

// An empty reply envelope (cbData 0, lpData null, as Windows delivers a COPYDATASTRUCT
// without data) is stored as an empty text, without touching the null pointer.
TEST_F(EnvelopeTest, EmptyReplyWithoutDataIsStoredAsAnEmptyText) {
  peer.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | 3, textBlock("earlier"));
  EXPECT_EQ(
      platform::sendCopyData(driver(), peer.window, (MSG_COPYDATA_REPLY << 16) | 9, nullptr, 0), 1);
  EXPECT_EQ(state().lastReplyResult, 9);
  EXPECT_EQ(std::count(state().lastReplyText.begin(), state().lastReplyText.end(), '\0'), 513);
}

TEST_F(EnvelopeTest, SendWithoutAReplyIsARefusalWhateverReplyCameBefore) {
  EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "1,a"), 1) << "the peer answers 1";
  peer.answer = 42;
  EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "1,a"), 42);
  peer.repliesToEnvelopes = false;
  peer.answer = 7;
  EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "1,a"), 0) << "no reply came";
  peer.repliesToEnvelopes = true;
  EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "1,a"), 7);
  world().removeWindow(peer.window);
  EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "1,a"), 0) << "window gone";
  EXPECT_EQ(sendText(0, MSG_PEER_SLOT, 5, "1,a"), 0) << "null window";
}

TEST_F(EnvelopeTest, ReplyToANestedSendDoesNotAnswerTheOuterOne) {
  // While the peer handles the outer send, it makes the driver send to a second peer,
  // which replies 9; the first peer then ends without replying: the outer send got no
  // reply of its own.
  FakePeer inner;
  inner.install();
  inner.answer = 9;
  peer.repliesToEnvelopes = false;
  std::intptr_t innerResult = -1;
  peer.onMessage = [&](const Received&) {
    innerResult = sendText(inner.window, MSG_PEER_SLOT, 5, "2,b");
    return std::intptr_t{1};
  };
  EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "1,a"), 0);
  EXPECT_EQ(innerResult, 9);
}

// Three sends under way, A to X, inside it B to Y, inside it C to Z. While Z handles C,
// the three replies arrive in every order, and a stranger's reply comes between each:
// every send gets its own target's answer, whichever came last.
TEST_F(EnvelopeTest, ReplyAnswersTheSendWhoseTargetSentItInEveryOrder) {
  FakePeer y, z, stranger;
  y.install();
  z.install();
  stranger.install();
  FakePeer* const targets[] = {&peer, &y, &z};
  for (FakePeer* target : targets) target->repliesToEnvelopes = false;
  auto reply = [&](FakePeer& from, std::uint16_t value) {
    from.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | value, textBlock("r"));
  };
  std::vector<int> order{0, 1, 2};
  do {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
    std::intptr_t b = -1, c = -1;
    peer.onMessage = [&](const Received&) {
      b = sendText(y.window, MSG_PEER_SLOT, 5, "B");
      return std::intptr_t{1};
    };
    y.onMessage = [&](const Received&) {
      c = sendText(z.window, MSG_PEER_SLOT, 5, "C");
      return std::intptr_t{1};
    };
    z.onMessage = [&](const Received&) {
      for (int which : order) {
        reply(stranger, 99);
        reply(*targets[which], static_cast<std::uint16_t>(which + 1));
      }
      reply(stranger, 99);
      return std::intptr_t{1};
    };
    EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "A"), 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
  } while (std::next_permutation(order.begin(), order.end()));
}

// A send to X and, inside it, a second send to X or to Y. The outer target's reply comes
// at each point of the inner send; the inner send is answered or not. A reply from X
// answers the innermost send to X, and no other; a stranger's reply answers none.
TEST_F(EnvelopeTest, ReplyAnswersTheInnermostSendToItsSenderAndNoOther) {
  enum When { BeforeInner, InnerBeforeItsReply, InnerAfterItsReply, AfterInner, Never };
  FakePeer other, stranger;
  other.install();
  stranger.install();
  struct Case {
    bool sameTarget;
    When outerReply;
    bool innerReplies;
    std::intptr_t outer, inner;
  } cases[] = {
      {false, BeforeInner, true, 11, 22},
      {false, InnerBeforeItsReply, true, 11, 22},
      {false, InnerAfterItsReply, true, 11, 22},
      {false, AfterInner, true, 11, 22},
      {false, Never, true, 0, 22},
      {false, InnerBeforeItsReply, false, 11, 0},  // a forwarded write, a revertive under way
      {false, Never, false, 0, 0},
      {true, BeforeInner, true, 11, 22},
      {true, AfterInner, true, 11, 22},
      {true, Never, true, 0, 22},
      {true, AfterInner, false, 11, 0},
      {true, InnerBeforeItsReply, false, 0, 11},  // X's reply inside the send to X is that send's
  };
  auto reply = [&](FakePeer& from, std::uint16_t value) {
    from.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | value, textBlock("r"));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.sameTarget << " " << c.outerReply << " " << c.innerReplies);
    FakePeer& inner = c.sameTarget ? peer : other;
    peer.repliesToEnvelopes = other.repliesToEnvelopes = false;
    int depth = 0;
    std::intptr_t innerResult = -1;
    auto handle = [&](const Received&) {
      reply(stranger, 99);
      if (++depth == 1) {  // the outer send, at X
        if (c.outerReply == BeforeInner) reply(peer, 11);
        innerResult = sendText(inner.window, MSG_PEER_SLOT, 5, "inner");
        if (c.outerReply == AfterInner) reply(peer, 11);
      } else {  // the inner send, at X or Y
        if (c.outerReply == InnerBeforeItsReply) reply(peer, 11);
        if (c.innerReplies) reply(inner, 22);
        if (c.outerReply == InnerAfterItsReply) reply(peer, 11);
      }
      reply(stranger, 99);
      --depth;
      return std::intptr_t{1};
    };
    peer.onMessage = handle;
    other.onMessage = handle;
    EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "outer"), c.outer);
    EXPECT_EQ(innerResult, c.inner);
  }
}

// The external driver still answers a forwarded write when the driver, meanwhile, sends it
// a slot text: its reply to the write crosses the inner send. The reply carries the write's
// block back, and answers the write; the slot text's own reply answers the slot text.
TEST_F(EnvelopeTest, ReplyThatCrossesAnInnerSendToTheSameWindowAnswersItsOwnSend) {
  struct Case {
    const char* name;
    bool crossing;  // the write's reply comes inside the slot text's send
    std::intptr_t write, slotText;
  } cases[] = {{"crossing", true, 1, 9}, {"after", false, 1, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.repliesToEnvelopes = false;
    int depth = 0;
    std::intptr_t slotResult = -1;
    peer.onMessage = [&](const Received& r) {
      if (++depth == 1) {
        slotResult = sendText(peer.window, MSG_PEER_SLOT, 5, "12,Studio");
        if (!c.crossing) peer.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | 1, r.block);
      } else {
        if (c.crossing) peer.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | 1, textBlock("Mic"));
        peer.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | 9, r.block);
      }
      --depth;
      return std::intptr_t{1};
    };
    EXPECT_EQ(sendText(peer.window, MSG_PEER_WRITE, 12, "Mic"), c.write);
    EXPECT_EQ(slotResult, c.slotText);
  }
}

TEST_F(EnvelopeTest, WriteForwardedToAnExternalDriverThatIsGoneIsRefused) {
  // A reply of 1 from an earlier send must not count for the forwarded write.
  deliver(MSG_PEER_ATTACH, peer.window, 5);
  EXPECT_EQ(sendText(peer.window, MSG_PEER_SLOT, 5, "1,a"), 1);
  world().removeWindow(peer.window);
  tolm.received.clear();
  receiveCommand("IW 5 'lost' 12");
  EXPECT_EQ(state().mode, MODE_RX_ONLY) << "refused: receive only, as GoRXOnlyOnExternalFail asks";
  const auto told = tolm.carrying(MSG_TOLM_SET_MODE);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].wParam, static_cast<std::uintptr_t>(MODE_RX_ONLY));
}

// Another program floods the driver with reply envelopes that name the external driver's
// window while a write is forwarded to it. A reply that carries the write's token back is
// the only answer. An external driver that sends back only the text (without the block's
// tail) is still answered by its reply, which a forged reply without that text does not
// replace. Once a window has proved its replies, a reply without the token never answers a
// write to it, also when it no longer replies itself.
TEST_F(EnvelopeTest, ForgedRepliesToAForwardedWriteChangeNeitherItsAcceptanceNorItsRefusal) {
  enum Back { WholeBlock, TextOnly, None };
  enum Forger { Silent, OtherText, SameText };
  struct Case {
    const char* name;
    std::uint16_t answer;
    Back back;              // what the external driver sends back
    std::uint16_t forged;   // the forger's result, before and after the real reply
    Forger forger;
    bool refused;
  } cases[] = {
      // Before the window ever proved a reply: as the control system's other programs do.
      {"an external driver that sends back only the text", 1, TextOnly, 0, Silent, false},
      {"only the text, forged refusals of other texts", 1, TextOnly, 0, OtherText, false},
      {"only the text, forged acceptances of other texts", 0, TextOnly, 1, OtherText, true},
      // With the token.
      {"acceptance, forged refusals", 1, WholeBlock, 0, SameText, false},
      {"refusal, forged acceptances", 0, WholeBlock, 1, SameText, true},
      {"refusal, forged acceptances of other texts", 0, WholeBlock, 1, OtherText, true},
      {"a window that proved its replies, then sends none", 1, None, 1, SameText, true},
      {"a window that proved its replies, then only the text", 1, TextOnly, 1, Silent, true},
  };
  deliver(MSG_PEER_ATTACH, peer.window, 5);
  peer.repliesToEnvelopes = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().mode = MODE_TXRX;
    std::vector<char> sent;
    auto forge = [&](const std::vector<char>& block) {
      platform::sendCopyData(driver(), peer.window, (MSG_COPYDATA_REPLY << 16) | c.forged,
                             block.data(), static_cast<std::uint32_t>(block.size()));
    };
    peer.onMessage = [&](const Received& r) {
      if (r.message != MSG_PEER_WRITE) return std::intptr_t{1};
      sent = r.block;
      const std::vector<char> forged = textBlock(c.forger == SameText ? "x" : "forged");
      if (c.forger != Silent) forge(forged);
      if (c.back != None) {
        const std::vector<char> back = c.back == WholeBlock ? r.block : textBlock(r.text);
        peer.sendBlock(driver(), (MSG_COPYDATA_REPLY << 16) | c.answer, back);
      }
      if (c.forger != Silent) forge(forged);
      return std::intptr_t{1};
    };
    receiveCommand("IW 5 'x' 12");
    ASSERT_EQ(sent.size(), ENVELOPE_TEXT_BYTES);
    EXPECT_EQ(std::string(sent.data()), "x");
    EXPECT_EQ(state().mode, c.refused ? MODE_RX_ONLY : MODE_TXRX);
  }
}

// The token is 16 bytes at offsets 496-511, after the text's NUL, new for every write; other
// sends carry none, so Tolm's and the peers' texts arrive as before.
TEST_F(EnvelopeTest, OnlyTheForwardedWriteCarriesATokenInItsBlocksTail) {
  deliver(MSG_PEER_ATTACH, peer.window, 5);
  receiveCommand("IW 5 'x' 12");
  receiveCommand("IW 5 'y' 12");
  const auto writes = peer.carrying(MSG_PEER_WRITE);
  ASSERT_EQ(writes.size(), 2u);
  std::vector<std::vector<char>> tokens;
  for (const auto& w : writes) {
    ASSERT_EQ(w.block.size(), ENVELOPE_TEXT_BYTES);
    EXPECT_TRUE(std::all_of(w.block.begin() + 1, w.block.begin() + 496,
                            [](char b) { return b == 0; }));
    EXPECT_EQ(w.block[512], 0);
    tokens.emplace_back(w.block.begin() + 496, w.block.begin() + 512);
  }
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_NE(tokens[0], std::vector<char>(16, 0));
  for (const auto& echo : peer.carrying(MSG_PEER_COMMAND_ECHO))
    EXPECT_EQ(echo.block, textBlock(echo.text));
}

TEST_F(EnvelopeTest, ReplyTextIsCopiedIntoTheCallersBufferUpToReplyLength) {
  // A slot read sent by envelope to the driver's own window: the reply block carries
  // the slot's text back into the caller's buffer.
  putSlot(12, "Studio");
  struct Case {
    int replyLength;
    std::size_t written;  // bytes of the buffer that the reply may change
    std::string expected;
  } cases[] = {
      {257, 257, "Studio"}, {4, 4, "Stud"}, {7, 7, "Studio"}, {0, 0, ""}, {1000, 513, "Studio"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replyLength);
    std::vector<char> buffer(1000, 'Q');
    buffer[0] = 0;  // the request's text is empty
    sendEnvelope(driver(), driver(), MSG_SLOT_READ, 12,
                 reinterpret_cast<std::intptr_t>(buffer.data()), c.replyLength, Payload::Text);
    std::vector<char> expected(1000, 'Q');
    expected[0] = 0;
    std::fill(expected.begin(), expected.begin() + static_cast<long>(c.written), '\0');
    std::memcpy(expected.data(), c.expected.data(), c.expected.size());
    EXPECT_EQ(buffer, expected);
  }
}

// Laid out like the COPYDATASTRUCT that the test platform hands to the window procedure.
struct CopyDataLayout {
  std::uintptr_t dwData;
  std::uint32_t cbData;
  const void* lpData;
};

TEST_F(EnvelopeTest, CopyDataInsideAnEnvelopeIsAnsweredOneAndIgnored) {
  // A block that looks like a COPYDATASTRUCT whose envelope writes slot 12.
  static char command[ENVELOPE_TEXT_BYTES] = "IW 5 'evil' 12";
  const CopyDataLayout forged{MSG_COMMAND_TEXT << 16, ENVELOPE_TEXT_BYTES, command};
  std::vector<char> block(ENVELOPE_TEXT_BYTES, 0);
  std::memcpy(block.data(), &forged, sizeof forged);
  putSlot(12, "kept");
  const auto txBefore = state().txCount;

  EXPECT_EQ(peer.sendBlock(driver(), MSG_WM_COPYDATA << 16, block), 1);
  ASSERT_EQ(peer.replies.size(), 1u);
  EXPECT_EQ(peer.replies[0].wParam, 1u);
  EXPECT_EQ(
      handleOwnMessage(MSG_WM_COPYDATA, peer.window, reinterpret_cast<std::intptr_t>(block.data())),
      1);
  EXPECT_EQ(slotText(12), "kept");
  EXPECT_EQ(state().txCount, txBefore);
  EXPECT_EQ(state().rxCount, 0);

  // The same structure handed over by the platform is a real envelope (the forgery works).
  peer.replies.clear();
  EXPECT_EQ(deliver(MSG_WM_COPYDATA, peer.window, reinterpret_cast<std::intptr_t>(&forged)), 1);
  EXPECT_EQ(slotText(12), "evil");
  EXPECT_EQ(peer.replies.size(), 1u);
}

TEST_F(EnvelopeTest, EveryCopyDataIsAnsweredOne) {
  struct Case {
    std::uint32_t dwData;
    std::vector<char> block;
  } cases[] = {
      {MSG_COMMAND_TEXT << 16, textBlock("nonsense")},
      {MSG_EXECUTE_COMMAND << 16, textBlock("IW 5 'x' 1")},
      {2122u << 16, textBlock("")},
      {MSG_GET_MODE << 16, numberBlock("00000000")},
      {MSG_COPYDATA_REPLY << 16, textBlock("r")},
      {MSG_WM_COPYDATA << 16, numberBlock("00000001")},
      {0xFFFF0000u, textBlock("", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(peer.sendBlock(driver(), c.dwData, c.block), 1) << c.dwData;
  // A request without data (cbData 0, lpData null) is an empty text.
  EXPECT_EQ(platform::sendCopyData(driver(), peer.window, 2122u << 16, nullptr, 0), 1);
  EXPECT_EQ(peer.replies.back().block, textBlock(""));
}

}  // namespace
}  // namespace pellix::testing
