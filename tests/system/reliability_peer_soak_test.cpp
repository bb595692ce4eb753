// System test of traffic with both peers attached: three writer processes write slots for a
// while with no peer, then as long again with an external driver that writes every
// forwarded write back (peer-sim --write-back) and an external control that hands every
// command back to be executed (--execute), the road on which each write crosses both peers,
// in two interleaved rounds (without, with, without, with). Without peers every answered
// write is stored; with them every command a writer got answered is stored, none left in a
// peer's queue. The rates and the longest waits are printed.
//
// The peers send their write-backs and executes from inside the handling that asked for
// them. Sent afterwards, each on its own (peer-sim --send-after, as before), they competed
// with the writers as requests of their own, and the control's queue of executes grew
// without bound (851 left unsent after a 15 s soak). What remains: the driver handles what
// reaches it while it waits in a send on top of the waiting request, last in first out, so
// on a loaded machine one writer's command still waits for seconds under the others'
// (bench/RESULTS.md); the rate with both peers is not yet within 1.5 times the rate without.
//
// PELLIX_SOAK_SECONDS sets each half's length (default 30 s). It is skipped in the emulated
// i686 layer. bench/peer-soak runs the soak at length.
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


int halfSeconds() {
  const char* value = std::getenv("PELLIX_SOAK_SECONDS");
  const int seconds = value ? std::atoi(value) : 0;
  if (seconds > 0) return seconds;
  return 30;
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

TEST_F(ReliabilityPeerSoak, BothPeersAttachedStoreEveryAnsweredCommand) {
  // Two rounds of each, interleaved, so that a change of the machine's load between the
  // halves weighs on both alike.
  if (scaledLimit(std::chrono::milliseconds(1000)).count() > 1000)
    GTEST_SKIP() << "the soak measures rates, which the emulated i686 layer distorts; it runs "
                    "in the win64 layer";
  const int seconds = std::max(2, halfSeconds() / 2);
  ASSERT_TRUE(startDriverAndPanel());
  long storedAlone = 0, storedBoth = 0, acceptedBoth = 0, longestBoth = 0, longestAlone = 0,
       unansweredBoth = 0;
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
    unansweredBoth += both.unanswered;
    longestBoth = std::max(longestBoth, both.longestMs);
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
              "ms); with both peers %ld (%.1f/s, longest send %ld ms, %ld commands answered, %ld "
              "not within 30 s)\n",
              seconds, storedAlone, storedAlone / (2.0 * seconds), longestAlone, storedBoth,
              storedBoth / (2.0 * seconds), longestBoth, acceptedBoth, unansweredBoth);
  // The rate with the peers and the longest wait are reported, not checked: on a loaded
  // machine the writers' commands still starve one another on the driver's stack (see the
  // file's comment), and neither holds a bound there yet.
}

}  // namespace
}  // namespace pellix::systest
