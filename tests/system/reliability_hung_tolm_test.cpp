// System test of the nesting bound between processes, with a hung Tolm: Tolm stalls for
// seconds inside one revertive while other processes keep sending. Every message they send
// meanwhile is handled one level deeper on the driver's stack, each waiting in its own send
// to the stalled Tolm. Past the bound the driver refuses at once and traces the count; it
// stays up, never answers "done" for a write it did not make, and serves normally once
// Tolm returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "harness/peer_test.h"
#include "harness/reliability_support.h"
#include "load_plan.h"
#include "messaging/nesting.h"

namespace pellix::systest {
namespace {

constexpr DWORD TOLM_HANG_MS = 4000;
constexpr int RETRY_ATTEMPTS = 200;
constexpr int RETRY_TIMEOUT_MS = 50;
constexpr int WRITES_INSIDE = 200;
constexpr auto AFTER_HANG = std::chrono::milliseconds(TOLM_HANG_MS) + std::chrono::seconds(20);

class ReliabilityHungTolm : public PeerTest {
 protected:
  // Tolm stalls inside the first revertive it receives, once, and answers at once after.
  void hangTolmOnFirstRevertive() {
    TolmOptions hung;
    hung.whileHandling = [this](const TolmMessage& m) {
      if (m.envelope && m.envelopeMessage == MSG_REVERTIVE && !hungOnce_.exchange(true))
        Sleep(TOLM_HANG_MS);
    };
    tolm->setOptions(hung);
  }

  // The burst's trace line, once the driver has come back out of the nesting.
  std::optional<std::string> waitForBoundLine() const {
    return driver->waitForTrace(
        [](const std::string& line) {
          return line.find("Nesting bound of 32 levels reached: ") != std::string::npos;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(AFTER_HANG));
  }

  // One line for the burst, with the count of refusals.
  void expectBoundTraced() const {
    const auto bound = waitForBoundLine();
    ASSERT_TRUE(bound) << "no trace line counts the refusals";
    EXPECT_GT(std::atol(bound->c_str() + bound->find("reached: ") + 9), 0) << *bound;
  }

  // The driver still runs and still serves: a write is taken, written and sent to Tolm. With
  // a control attached, which takes the commands, the write is a slot write (answered 0).
  void expectServesNormally(bool controlAttached) {
    EXPECT_FALSE(driver->exited()) << "the driver ended";
    EXPECT_FALSE(driver->crashCode().has_value());
    if (controlAttached)
      EXPECT_EQ(sendText("after the hang", MSG_SLOT_WRITE, 1), std::optional<unsigned>(0u));
    else
      EXPECT_EQ(sendText("IW 7 'after the hang' 1"), std::optional<unsigned>(1u));
    EXPECT_EQ(slotFileRecordText(1), "after the hang");
    EXPECT_TRUE(tolm->waitFor([](const std::vector<TolmMessage>& all) {
      for (const TolmMessage& m : all)
        if (m.envelope && m.text == "IR 007 001 'after the hang'") return true;
      return false;
    })) << "Tolm got no revertive after the hang";
    DWORD_PTR mode = 0;
    ASSERT_TRUE(
        SendMessageTimeoutA(driverWindow(), MSG_GET_MODE, 0, 0, SMTO_ABORTIFHUNG, 5000, &mode));
    EXPECT_EQ(mode, 2u) << "the mode stays Tx/Rx";
  }

  std::string driverWindowText() const {
    char window[32];
    std::snprintf(
        window, sizeof window, "%llx",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(driverWindow())));
    return window;
  }

 private:
  std::atomic<bool> hungOnce_{false};
};

// "refused 12" in "attempts 200 accepted 41 refused 12 ..." -> 12.
long countAfter(const std::string& out, const std::string& word) {
  const std::size_t at = out.rfind(word + " ");
  return at == std::string::npos ? -1 : std::atol(out.c_str() + at + word.size() + 1);
}

TEST_F(ReliabilityHungTolm, ImpatientWriterIsRefusedPastTheBoundAndNoAcceptedWriteIsLost) {
  ASSERT_TRUE(startDriverAndPanel());
  hangTolmOnFirstRevertive();
  // Its first write's revertive hangs Tolm; every later one times out or is refused.
  ChildProcess writer("load-sender.exe",
                      {"retry", driverWindowText(), "7", std::to_string(RETRY_ATTEMPTS),
                       std::to_string(RETRY_TIMEOUT_MS)},
                      root.path());
  ASSERT_TRUE(writer.started()) << writer.startError();
  ASSERT_TRUE(writer.waitForExit(AFTER_HANG)) << "the writer did not finish";
  EXPECT_EQ(writer.exitCode(), 0u) << writer.out();
  const std::string out = writer.out();
  ASSERT_EQ(countAfter(out, "attempts"), RETRY_ATTEMPTS) << out;

  EXPECT_GT(countAfter(out, "refused"), 0) << "nothing was refused past the bound\n" << out;
  EXPECT_EQ(countAfter(out, "unanswered"), 0) << "sends came back without their answer\n" << out;
  expectBoundTraced();

  // Every write answered 1 is on disk, whatever became of the others.
  std::istringstream lines(out);
  int accepted = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("accepted ", 0) != 0) continue;
    const int slot = std::atoi(line.c_str() + 9);
    EXPECT_EQ(slotFileRecordText(slot), loadplan::retryWrite(slot - 2001).text)
        << "write to slot " << slot << " was answered 1 and not made";
    ++accepted;
  }
  EXPECT_EQ(accepted, countAfter(out, "accepted")) << out;
  expectServesNormally(false);
}

TEST_F(ReliabilityHungTolm, ControlWritingInsideEachRevertiveStopsAtTheBound) {
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* control =
      startPeer({"--role", "control", "--write-inside", std::to_string(WRITES_INSIDE)});
  ASSERT_TRUE(control);
  hangTolmOnFirstRevertive();
  // The first revertive hangs Tolm; once Tolm returns it goes to the control, which writes
  // from inside it, and so on one level deeper per write.
  EXPECT_EQ(sendText("start", MSG_SLOT_WRITE, 3000), std::optional<unsigned>(0u));

  // The first write inside is printed once its send returned, after all the deeper ones.
  EXPECT_TRUE(control->waitForLine(
      "write-inside slot=3001 ", std::chrono::duration_cast<std::chrono::milliseconds>(AFTER_HANG)))
      << "the control's writes did not come back out of the nesting";
  std::vector<std::string> inside;
  for (const std::string& line : control->lines())
    if (line.rfind("write-inside ", 0) == 0) inside.push_back(line);
  EXPECT_GT(inside.size(), 16u) << "the control's writes did not nest";
  EXPECT_LE(inside.size(), static_cast<std::size_t>(NESTING_BOUND))
      << "the nesting went past the bound";
  // Each write inside but the last, refused, sent its revertive to Tolm and is on disk.
  for (std::size_t k = 0; k + 1 < inside.size(); ++k)
    EXPECT_EQ(slotFileRecordText(3001 + static_cast<int>(k)), "inside-" + std::to_string(k));
  expectBoundTraced();
  expectServesNormally(true);
}

}  // namespace
}  // namespace pellix::systest
