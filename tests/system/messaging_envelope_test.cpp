// System tests of requests in copy-data envelopes from another process: the road of one
// write from the sender to Tolm and both slot files, the tags of poll and query revertives,
// slot reads answered in the reply block, and NS requests that need Tolm's reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/slot_records.h"

namespace pellix::systest {
namespace {

// Runs a driver process, sends it requests in envelopes and checks three places: the reply, the
// messages Tolm has recorded, and the slot files or the mode. Each test first lays out what the
// driver is to find (ini settings, a slot file or Tolm's reference), then calls start(), which
// fills in the window that the client sends to. Tolm's record grows through a test, so tests that
// send more than one request note its size beforehand and look only at what came after.
class MessagingEnvelope : public DriverTest {
 protected:
  void start() {
    startDriver();
    ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
    window = findDriverWindow(driver->processId());
    ASSERT_TRUE(window) << "no driver window";
  }

  // Asks by a plain window message, not an envelope. An empty optional equals no number, so a
  // missing answer also fails the comparisons with 1 and 2.
  std::optional<LRESULT> mode() const { return sendBounded(window, MSG_GET_MODE, 0, 0); }

  HWND window = nullptr;
  EnvelopeClient client;
};

TEST_F(MessagingEnvelope, OneWriteTravelsFromTheSenderToTolmAndBothSlotFiles) {
  const std::string mirror = joinPath(root.path(), "mirror");
  createFolder(mirror);
  prepareIni({{"Device", "SecondaryDATFilePath", mirror}});
  // A fatal assertion inside start() leaves only start() itself; this wrapper ends the test as
  // well, so nothing is sent to a null window.
  ASSERT_NO_FATAL_FAILURE(start());

  const auto reply = client.sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 'Studio' 12");

  ASSERT_TRUE(reply) << "no reply envelope";
  EXPECT_EQ(reply->result, 1u);
  EXPECT_EQ(reply->block.size(), ENVELOPE_TEXT_BYTES);
  // The revertive went out while the driver handled the request, before its reply.
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 012 'Studio'");
  EXPECT_EQ(revertives[0].envelopeWParam, 0u);
  EXPECT_EQ(revertives[0].envelopeBytes, ENVELOPE_TEXT_BYTES);
  // This is the wParam of the copy-data message itself, which names the sending window;
  // envelopeWParam above is the number packed inside the envelope.
  EXPECT_EQ(revertives[0].wParam, reinterpret_cast<WPARAM>(window)) << "the sender named";
  for (const std::string& path : {root.datPath(DEVICE), joinPath(mirror, "DEV_007.DAT")}) {
    const auto file = readFileBytes(path);
    ASSERT_TRUE(file) << path;
    // Comparing the whole file also catches a write that strayed into another slot.
    EXPECT_EQ(*file, slotFileWith({{12, "Studio"}})) << path << ": " << contentSummary(path);
  }
}

TEST_F(MessagingEnvelope, PollAndQueryRevertivesCarryTheTag) {
  struct Case {
    const char* command;
    unsigned message;
    std::vector<unsigned> wParams;
  };
  // Both commands name device 7, slots 4 to 6 and tag 7. The query's last wParam is 32768 + 7 =
  // 32775.
  const Case cases[] = {
      {"IP 7 4 6 7", MSG_REVERTIVE, {7, 7, 7}},
      {"IQ 7 4 6 7", MSG_QUERY_REVERTIVE, {7, 7, 32775}},  // bit 15 on the last slot
  };
  ASSERT_NO_FATAL_FAILURE(start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Both cases share one driver and one Tolm, so only envelopes past this count belong to the
    // current command.
    const std::size_t before = envelopesOf(*tolm, c.message).size();
    const auto reply = client.sendText(window, MSG_COMMAND_TEXT, 0, c.command);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 1u);
    const auto all = envelopesOf(*tolm, c.message);
    ASSERT_EQ(all.size() - before, 3u) << describe(tolm->messages());
    std::vector<unsigned> wParams;
    std::vector<std::string> texts;
    for (std::size_t i = before; i < all.size(); ++i) {
      wParams.push_back(all[i].envelopeWParam);
      texts.push_back(all[i].text);
    }
    EXPECT_EQ(wParams, c.wParams);
    // No slot file was written, so the slots read as empty, yet each still gets its own revertive.
    EXPECT_EQ(texts, (std::vector<std::string>{"IR 007 004 ''", "IR 007 005 ''", "IR 007 006 ''"}));
  }
}

TEST_F(MessagingEnvelope, SlotReadInRangeAnswersInTheReplyBlockOnlyForSlotsThatExist) {
  struct Case {
    unsigned slot;
    bool answered;
    const char* text;  // when answered
  };
  // Slot 1 exists but is empty: its block must come back as an empty text, whereas a slot outside
  // 1 to 4096 must leave the block untouched.
  const Case cases[] = {
      {5, true, "Fifth slot"}, {4096, true, "Last slot"}, {1, true, ""},
      {0, false, nullptr},     {4097, false, nullptr},    {5000, false, nullptr},
  };
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{5, "Fifth slot"}, {4096, "Last slot"}}));
  ASSERT_NO_FATAL_FAILURE(start());
  const EnvelopeBlock sentinel = textBlock(std::string(ENVELOPE_TEXT_BYTES - 1, 'S'));
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    const auto reply = client.send(window, MSG_SLOT_READ_IN_RANGE, c.slot, sentinel);
    ASSERT_TRUE(reply) << "no reply envelope";
    // The result is 0 either way, so only the block tells an answered read from an unanswered one.
    EXPECT_EQ(reply->result, 0u);
    if (c.answered)
      EXPECT_EQ(reply->text(), c.text);
    else
      EXPECT_EQ(reply->block, std::vector<char>(sentinel.begin(), sentinel.end()))
          << "the block came back as \"" << reply->text() << "\"";
  }
}

TEST_F(MessagingEnvelope, NsRequestSetsTheModeAndRepliesOnlyWithTolmsReference) {
  tolm->setOptions({.reference = 4321});
  ASSERT_NO_FATAL_FAILURE(start());
  // Starting from 2 makes the later change to 1 visible.
  ASSERT_EQ(mode(), 2);
  const std::size_t before = tolm->messages().size();

  const auto refused = client.sendText(window, MSG_NS_REQUEST, 0, "NS 7 99 'TXRX=1' a b c");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, 0u);
  EXPECT_EQ(tolm->messages().size(), before) << describe(tolm->messages());
  EXPECT_EQ(mode(), 2);

  // Only the reference differs from the refused request, so it alone decides the outcome.
  const auto taken = client.sendText(window, MSG_NS_REQUEST, 0, "NS 7 4321 'TXRX=1' a b c");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->result, 1u);
  const auto all = tolm->messages();
  // Order matters below: the mode notice comes first, then the NS reply. The assertion also guards
  // the two indexed reads.
  ASSERT_EQ(all.size() - before, 2u) << describe(all);
  EXPECT_EQ(all[before].message, MSG_TOLM_SET_MODE);
  EXPECT_EQ(all[before].wParam, 1u);
  EXPECT_EQ(all[before].lParam, DEVICE);
  const TolmMessage& ns = all[before + 1];
  EXPECT_TRUE(ns.envelope);
  EXPECT_EQ(ns.envelopeMessage, MSG_NS_REPLY);
  EXPECT_EQ(ns.envelopeWParam, 0u);
  EXPECT_EQ(ns.text, "NS 007 4321 'TXRX=1' a b c");
  EXPECT_EQ(mode(), 1);
}

}  // namespace
}  // namespace pellix::systest
