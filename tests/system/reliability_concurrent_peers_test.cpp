// System test of both peers under concurrent traffic: a Tolm that answers each revertive
// slowly, an external driver (peer-sim) that answers each forwarded write after a delay, a
// writer and a poller, all at once. While the driver waits for the external driver's answer
// it handles the poller's requests nested, and their revertives to Tolm are under way when
// that answer arrives: the answer must count for the write it belongs to. Afterwards the
// mode is still Tx/Rx, Tolm never heard of receive-only, every write the external driver
// accepted counted as accepted, and Tolm got a revertive for every polled slot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/envelope_client.h"
#include "harness/peer_test.h"
#include "harness/reliability_support.h"
#include "load_plan.h"

namespace pellix::systest {
namespace {

constexpr int WRITES = 120;
constexpr unsigned PEER_WRITE_DELAY_MS = 15;
constexpr DWORD TOLM_REVERTIVE_DELAY_MS = 3;
constexpr auto WRITER_LIMIT = std::chrono::minutes(2);

// "sent 120 accepted 120" -> {120, 120}; "polls 80 slots 1640" -> {80, 1640}.
bool account(const std::string& out, const char* word, const char* format, long& first,
             long& second) {
  const std::size_t at = out.rfind(word);
  return at != std::string::npos && std::sscanf(out.c_str() + at, format, &first, &second) == 2;
}

using ReliabilityConcurrentPeers = PeerTest;

TEST_F(ReliabilityConcurrentPeers, SlowTolmSlowExternalDriverWriterAndPollerStayTxRx) {
  ASSERT_TRUE(startDriverAndPanel());
  TolmOptions slow;
  slow.whileHandling = [](const TolmMessage& m) {
    if (m.envelope && m.envelopeMessage == MSG_REVERTIVE) Sleep(TOLM_REVERTIVE_DELAY_MS);
  };
  tolm->setOptions(slow);
  PeerSimProcess* peer = startPeer({"--write-delay-ms", std::to_string(PEER_WRITE_DELAY_MS)});
  ASSERT_TRUE(peer);

  char window[32];
  std::snprintf(window, sizeof window, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(driverWindow())));
  const std::string stopFile = joinPath(root.path(), "stop-polling");
  ChildProcess poller("load-sender.exe", {"poll", window, "7", stopFile}, root.path());
  ASSERT_TRUE(poller.started()) << poller.startError();
  ChildProcess writer("load-sender.exe", {"send", window, "7", "0", std::to_string(WRITES)},
                      root.path());
  ASSERT_TRUE(writer.started()) << writer.startError();
  ASSERT_TRUE(writer.waitForExit(WRITER_LIMIT)) << "the writer did not finish";
  writeFileBytes(stopFile, {});
  ASSERT_TRUE(poller.waitForExit()) << "the poller did not stop";
  EXPECT_EQ(writer.exitCode(), 0u) << writer.out();
  EXPECT_EQ(poller.exitCode(), 0u) << poller.out();

  long sent = 0, accepted = 0, polls = 0, polledSlots = 0;
  ASSERT_TRUE(account(writer.out(), "sent ", "sent %ld accepted %ld", sent, accepted))
      << writer.out();
  ASSERT_TRUE(account(poller.out(), "polls ", "polls %ld slots %ld", polls, polledSlots))
      << poller.out();
  EXPECT_EQ(sent, WRITES);
  EXPECT_EQ(accepted, sent) << "the external driver accepted every write";
  EXPECT_GT(polls, 0) << "the poller never ran during the writes";

  int writesAtPeer = 0;
  for (const std::string& line : peer->lines()) writesAtPeer += line.rfind("write slot=", 0) == 0;
  EXPECT_EQ(writesAtPeer, WRITES) << "every write was forwarded";

  int receiveOnly = 0;
  for (const TolmMessage& m : tolm->messages(MSG_TOLM_SET_MODE)) receiveOnly += m.wParam == 1;
  EXPECT_EQ(receiveOnly, 0) << "Tolm was told the driver went receive-only";
  DWORD_PTR mode = 0;
  ASSERT_TRUE(
      SendMessageTimeoutA(driverWindow(), MSG_GET_MODE, 0, 0, SMTO_ABORTIFHUNG, 5000, &mode));
  EXPECT_EQ(mode, 2u) << "the mode stays Tx/Rx";

  long pollRevertives = 0;
  for (const TolmMessage& m : envelopesOf(*tolm, MSG_REVERTIVE))
    pollRevertives += m.envelopeWParam == loadplan::POLL_TAG;
  EXPECT_EQ(pollRevertives, polledSlots) << "Tolm got a revertive for every polled slot";
}

}  // namespace
}  // namespace pellix::systest
