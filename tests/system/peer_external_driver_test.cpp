// System tests of an external driver attached through peer-sim.exe, over both transports
// (copy-data envelopes and RARAZAD32.dll): it takes over the writes, a refused write makes
// the driver receive-only, its own slot writes and NS replies come back through the same
// transport, a detach gives the commands back to the driver, and a peer that was killed
// leaves the driver serving Tolm with the questions of who drives answered by the setting.
//
// Each case is one TEST_F per transport or setting over a shared body, so that every case
// is a suite entry of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/peer_test.h"
#include "resources/resource_ids.h"

namespace pellix::systest {
namespace {

class PeerExternalDriver : public PeerTest {
 protected:
  void takesTheWriteOfALockedSlotAndItsRefusalMakesTheDriverReceiveOnly(const char* transport);
  void sendsItsSlotWriteAndNsReplyBackThroughItsTransport(const char* transport);
  void repliesToTheNsRequestWhileItIsRelayed(const char* transport);
};

void PeerExternalDriver::takesTheWriteOfALockedSlotAndItsRefusalMakesTheDriverReceiveOnly(
    const char* transport) {
  prepareIni({{"Device", "EnableLocks", "1"}, {"Device", "GoRXOnlyOnExternalFail", "1"}});
  ASSERT_TRUE(startDriverAndPanel());
  ASSERT_EQ(sendText("IW 7 'old' 9"), 1u);
  ASSERT_EQ(sendText("IL 7 9 9 1"), 1u);
  PeerSimProcess* peer = startPeer({"--transport", transport, "--write-answer", "0"});
  ASSERT_TRUE(peer);
  const auto dataBefore = readFileBytes(root.datPath(DEVICE));
  const auto revertivesBefore = envelopesOf(*tolm, MSG_REVERTIVE).size();

  ASSERT_EQ(sendText("IW 7 'x' 9"), 1u);
  ASSERT_TRUE(peer->waitForLine("write "));
  EXPECT_EQ(peer->linesAfter("attached "),
            (std::vector<std::string>{"echo \"IW 7 'x' 9\"", "write slot=9 \"x\" -> 0"}));
  EXPECT_EQ(readFileBytes(root.datPath(DEVICE)), dataBefore);
  EXPECT_TRUE(tolm->waitFor([](const std::vector<TolmMessage>& all) {
    for (const auto& m : all)
      if (m.message == MSG_TOLM_SET_MODE && m.wParam == 1 && m.lParam == DEVICE) return true;
    return false;
  })) << describe(tolm->messages());

  // Receive-only: the poll's slot text reaches the peer, but no revertive reaches Tolm.
  ASSERT_EQ(sendText("IP 7 9 9 5"), 1u);
  EXPECT_TRUE(peer->waitForLine("slot device=7 \"9,old\""));
  EXPECT_EQ(envelopesOf(*tolm, MSG_REVERTIVE).size(), revertivesBefore)
      << describe(tolm->messages());
}

void PeerExternalDriver::sendsItsSlotWriteAndNsReplyBackThroughItsTransport(const char* transport) {
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* peer = startPeer(
      {"--transport", transport, "--write-back", "--ns-reply", "NS 007 004 'TXRX=2' peer"});
  ASSERT_TRUE(peer);

  // Taken (answer 1), then written back by the peer as a slot write with revertive.
  ASSERT_EQ(sendText("IW 7 'Studio 1' 12"), 1u);
  ASSERT_TRUE(peer->waitForLine("write-back "));
  EXPECT_EQ(peer->linesAfter("attached "),
            (std::vector<std::string>{
                "echo \"IW 7 'Studio 1' 12\"", "write slot=12 \"Studio 1\" -> 1",
                "slot device=7 \"12,Studio 1\"", "write-back slot=12 \"Studio 1\" -> 0"}));
  EXPECT_EQ(slotFileRecordText(12), "Studio 1");
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 012 'Studio 1'");

  // The NS request goes to the peer only; its reply reaches Tolm through the driver.
  ASSERT_EQ(sendText("NS 007 004 'TXRX=5'", MSG_NS_REQUEST_RELAY), 0u);
  ASSERT_TRUE(peer->waitForLine("ns-reply "));
  EXPECT_TRUE(peer->waitForLine("ns-relay \"NS 007 004 'TXRX=5'\""));
  EXPECT_TRUE(peer->waitForLine("ns-reply \"NS 007 004 'TXRX=2' peer\" -> 0"));
  const auto replies = envelopesOf(*tolm, MSG_NS_REPLY);
  ASSERT_EQ(replies.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(replies[0].text, "NS 007 004 'TXRX=2' peer");
}

// The peer answers the relayed NS request with its reply at once, while the driver still
// waits inside its send of the request: the reply is passed on to Tolm all the same.
void PeerExternalDriver::repliesToTheNsRequestWhileItIsRelayed(const char* transport) {
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* peer = startPeer({"--transport", transport, "--ns-reply",
                                    "NS 007 004 'TXRX=2' inside", "--ns-reply-inside"});
  ASSERT_TRUE(peer);
  ASSERT_EQ(sendText("NS 007 004 'TXRX=5'", MSG_NS_REQUEST_RELAY), 0u);
  EXPECT_TRUE(peer->waitForLine("ns-reply-inside "));
  const auto replies = envelopesOf(*tolm, MSG_NS_REPLY);
  ASSERT_EQ(replies.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(replies[0].text, "NS 007 004 'TXRX=2' inside");
}

TEST_F(PeerExternalDriver, CopyDataRepliesToTheNsRequestWhileItIsRelayed) {
  repliesToTheNsRequestWhileItIsRelayed("copydata");
}

TEST_F(PeerExternalDriver, LibraryRepliesToTheNsRequestWhileItIsRelayed) {
  repliesToTheNsRequestWhileItIsRelayed("library");
}

TEST_F(PeerExternalDriver, CopyDataTakesTheWriteOfALockedSlotAndARefusalMakesReceiveOnly) {
  takesTheWriteOfALockedSlotAndItsRefusalMakesTheDriverReceiveOnly("copydata");
}

TEST_F(PeerExternalDriver, LibraryTakesTheWriteOfALockedSlotAndARefusalMakesReceiveOnly) {
  takesTheWriteOfALockedSlotAndItsRefusalMakesTheDriverReceiveOnly("library");
}

TEST_F(PeerExternalDriver, CopyDataSendsItsSlotWriteAndNsReplyBack) {
  sendsItsSlotWriteAndNsReplyBackThroughItsTransport("copydata");
}

TEST_F(PeerExternalDriver, LibrarySendsItsSlotWriteAndNsReplyBack) {
  sendsItsSlotWriteAndNsReplyBackThroughItsTransport("library");
}

// Detaching on request, as external driver or as external control: the panel shows who
// drives, and afterwards the driver carries out the commands itself again.
class PeerDetach : public PeerTest {
 protected:
  void givesTheCommandsBackToTheDriver(const char* role, int panelField);
};

void PeerDetach::givesTheCommandsBackToTheDriver(const char* role, int panelField) {
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* peer = startPeer({"--role", role, "--detach-after-ms", "300"});
  ASSERT_TRUE(peer);
  EXPECT_TRUE(waitUntil([&] { return panelText(panelField) == "External"; }))
      << panelText(panelField);
  EXPECT_EQ(peer->waitForExit(), 0u);
  EXPECT_TRUE(peer->waitForLine("detached device=7"));
  EXPECT_EQ(panelText(panelField), "Internal");

  ASSERT_EQ(sendText("IW 7 'back' 4"), 1u);
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 004 'back'");
}

TEST_F(PeerDetach, ExternalDriverOnRequestGivesTheCommandsBack) {
  givesTheCommandsBackToTheDriver("driver", IDC_DRIVER_STATE);
}

TEST_F(PeerDetach, ExternalControlOnRequestGivesTheCommandsBack) {
  givesTheCommandsBackToTheDriver("control", IDC_CONTROL_STATE);
}

// A peer that dies while attached stays attached: the driver keeps serving Tolm, and the
// questions of who drives the device fall back to the DefaultDriverMode setting.
class PeerKilledExternalDriver : public PeerTest {
 protected:
  void leavesTheQuestionsToTheSetting(const char* defaultDriverMode, int askExternal,
                                      int askInternal);
};

void PeerKilledExternalDriver::leavesTheQuestionsToTheSetting(const char* defaultDriverMode,
                                                              int askExternal, int askInternal) {
  prepareIni({{"Device", "DefaultDriverMode", defaultDriverMode}});
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* peer = startPeer({"--ask-external", "5", "--ask-internal", "6"});
  ASSERT_TRUE(peer);
  const HWND window = driverWindow();
  EXPECT_EQ(sendBounded(window, MSG_ASK_EXTERNAL, 0, DEVICE), 5);
  EXPECT_EQ(sendBounded(window, MSG_ASK_INTERNAL, 0, DEVICE), 6);

  const HWND peerWindow = peer->window();
  ASSERT_TRUE(peerWindow);
  peer->terminate();
  ASSERT_TRUE(waitUntil([&] { return !IsWindow(peerWindow); }));

  ASSERT_EQ(sendText("IP 7 3 3 0"), 1u);
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 003 ''");
  EXPECT_EQ(sendBounded(window, MSG_ASK_EXTERNAL, 0, DEVICE), askExternal);
  EXPECT_EQ(sendBounded(window, MSG_ASK_INTERNAL, 0, DEVICE), askInternal);
  // The order to transmit still asks the dead peer, which cannot agree: nothing changes.
  const auto mode = sendBounded(window, MSG_GET_MODE, 0, 0);
  EXPECT_EQ(sendBounded(window, MSG_GO_TXRX, 0, DEVICE), 0);
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), mode);
}

// A write forwarded to the dead peer gets no reply: it is refused, whatever reply the
// driver got last (Tolm's to a revertive here), and the driver goes receive-only.
TEST_F(PeerKilledExternalDriver, WriteForwardedToItIsRefused) {
  tolm->setOptions({.envelopeResult = 1});
  prepareIni({{"Device", "GoRXOnlyOnExternalFail", "1"}});
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* peer = startPeer({"--transport", "copydata"});
  ASSERT_TRUE(peer);
  const HWND peerWindow = peer->window();
  ASSERT_TRUE(peerWindow);
  peer->terminate();
  ASSERT_TRUE(waitUntil([&] { return !IsWindow(peerWindow); }));
  ASSERT_EQ(sendText("IP 7 3 3 0"), 1u);
  ASSERT_EQ(envelopesOf(*tolm, MSG_REVERTIVE).size(), 1u) << describe(tolm->messages());

  ASSERT_EQ(sendText("IW 7 'lost' 3"), 1u);
  EXPECT_TRUE(tolm->waitFor([](const std::vector<TolmMessage>& all) {
    for (const auto& m : all)
      if (m.message == MSG_TOLM_SET_MODE && m.wParam == 1 && m.lParam == DEVICE) return true;
    return false;
  })) << describe(tolm->messages());
  EXPECT_EQ(sendBounded(driverWindow(), MSG_GET_MODE, 0, 0), 1);
  EXPECT_EQ(slotFileRecordText(3), "");
}

TEST_F(PeerKilledExternalDriver, InternalSettingAnswersInternal) {
  leavesTheQuestionsToTheSetting("INTERNAL", 0, 1);
}

TEST_F(PeerKilledExternalDriver, ExternalSettingAnswersExternal) {
  leavesTheQuestionsToTheSetting("EXTERNAL", 1, 0);
}

}  // namespace
}  // namespace pellix::systest
