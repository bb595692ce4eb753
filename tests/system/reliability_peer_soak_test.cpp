// System test of traffic with both peers attached: three writer processes write slots for a
// while with no peer, then as long again with an external driver that writes every
// forwarded write back (peer-sim --write-back) and an external control that hands every
// command back to be executed (--execute), the road on which each write crosses both peers.
// The write rate with the peers (writes stored, counted by Tolm's revertives) stays within
// 1.5 times the rate without them, every writer's send is answered, none waits for seconds,
// and every command the writers got answered is stored.
//
// The peers send their write-backs and executes from inside the handling that asked for
// them. Sent afterwards, each on its own (peer-sim --send-after, as before), they competed
// with the writers: the driver handles what reaches it while it waits in a send one level
// deeper, last in first out, so an execute or a writer's command low on its stack waited
// for everything nested above it. Stored writes fell 30-fold, a writer waited 12-18 s for
// one answer, and the control's queue of executes grew without bound.
//
// Each half runs in two rounds, interleaved (without, with, without, with), so that the
// machine's load, which changes, weighs on both alike. PELLIX_SOAK_SECONDS sets each half's
// length (default 30 s; a third of it in the emulated i686 layer, whose time scale is 3).
// bench/peer-soak runs it at length; its figures are in bench/RESULTS.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "harness/envelope_client.h"
#include "harness/peer_test.h"
#include "harness/reliability_support.h"
#include "load_plan.h"

namespace pellix::systest {
namespace {

// The longest a writer's send may wait while every peer answers: far above what a send
// takes even on a loaded machine (under 1 s in the runs of bench/RESULTS.md), below the
// stalls of 12-30 s that the fault left. Scaled with the test time scale.
constexpr auto SEND_WAIT_BOUND = std::chrono::milliseconds(10000);

int halfSeconds() {
  const char* value = std::getenv("PELLIX_SOAK_SECONDS");
  const int seconds = value ? std::atoi(value) : 0;
  if (seconds > 0) return seconds;
  return 30 * 1000 / static_cast<int>(scaledLimit(std::chrono::milliseconds(1000)).count());
}

struct Soak {
  long writes = 0, accepted = 0, unanswered = 0, longestMs = 0;
  std::string outputs;  // for failure messages
};

// The three writers at once for `seconds`; their summed account.
Soak runWriters(HWND driver, int seconds, const std::string& scratch) {
  char window[32];
  std::snprintf(window, sizeof window, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(driver)));
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int k = 0; k < loadplan::SENDERS; ++k)
    writers.push_back(std::make_unique<ChildProcess>(
        "load-sender.exe",
        std::vector<std::string>{"soak", window, "7", std::to_string(k), std::to_string(seconds)},
        scratch));
  Soak soak;
  for (const auto& writer : writers) {
    // A writer's last send may wait its whole 30 s.
    EXPECT_TRUE(writer->waitForExit(std::chrono::seconds(seconds + 60)));
    const std::string out = writer->out();
    soak.outputs += out;
    long writes = 0, accepted = 0, unanswered = 0, longest = 0;
    const std::size_t at = out.rfind("soak ");
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "soak writes %ld accepted %ld unanswered %ld longest-ms %ld",
                    &writes, &accepted, &unanswered, &longest) != 4) {
      ADD_FAILURE() << "no account from a writer: " << out << writer->err();
      continue;
    }
    soak.writes += writes;
    soak.accepted += accepted;
    soak.unanswered += unanswered;
    soak.longestMs = std::max(soak.longestMs, longest);
  }
  return soak;
}

long revertives(const FakeTolm& tolm) {
  return static_cast<long>(envelopesOf(tolm, MSG_REVERTIVE).size());
}

using ReliabilityPeerSoak = PeerTest;

TEST_F(ReliabilityPeerSoak, BothPeersAttachedKeepTheWriteRateAndAnswerEverySend) {
  // Two rounds of each, interleaved, so that a change of the machine's load between the
  // halves weighs on both alike.
  const int seconds = std::max(2, halfSeconds() / 2);
  ASSERT_TRUE(startDriverAndPanel());
  long storedAlone = 0, storedBoth = 0, acceptedBoth = 0, longestBoth = 0, longestAlone = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    long before = revertives(*tolm);
    const Soak alone = runWriters(driverWindow(), seconds, root.path());
    const long stored = revertives(*tolm) - before;
    EXPECT_EQ(alone.unanswered, 0) << alone.outputs;
    EXPECT_EQ(stored, alone.accepted) << "every write without peers was stored";
    storedAlone += stored;
    longestAlone = std::max(longestAlone, alone.longestMs);

    const std::string budget = std::to_string(seconds * 4 + 120);
    PeerSimProcess* driverPeer = startPeer({"--write-back", "--timeout", budget});
    PeerSimProcess* control = startPeer({"--role", "control", "--execute", "--timeout", budget});
    ASSERT_TRUE(driverPeer && control);
    before = revertives(*tolm);
    const Soak both = runWriters(driverWindow(), seconds, root.path());
    storedBoth += revertives(*tolm) - before;
    acceptedBoth += both.accepted;
    longestBoth = std::max(longestBoth, both.longestMs);
    EXPECT_EQ(both.unanswered, 0) << both.outputs;
    EXPECT_LT(both.longestMs, scaledLimit(SEND_WAIT_BOUND).count()) << both.outputs;
    // Commands taken by the control are stored once it has handed them back: all of them.
    long storedLater = 0;
    EXPECT_TRUE(waitUntil(
        [&] { return (storedLater = revertives(*tolm) - before) >= both.accepted; },
        std::chrono::seconds(60)))
        << storedLater << " of " << both.accepted << " commands stored";
    for (PeerSimProcess* peer : {driverPeer, control}) {
      PostMessageA(peer->window(), WM_CLOSE, 0, 0);
      EXPECT_TRUE(peer->waitForExit()) << peer->describe();
    }
  }
  std::printf("soak of 2 x %d s each: without peers %ld writes stored (%.1f/s, longest send %ld "
              "ms); with both peers %ld (%.1f/s, longest send %ld ms, %ld commands answered)\n",
              seconds, storedAlone, storedAlone / (2.0 * seconds), longestAlone, storedBoth,
              storedBoth / (2.0 * seconds), longestBoth, acceptedBoth);
  EXPECT_GE(static_cast<double>(storedBoth) * 1.5, static_cast<double>(storedAlone))
      << "with both peers the write rate fell more than 1.5-fold";
}

}  // namespace
}  // namespace pellix::systest
