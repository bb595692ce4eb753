// System test of the driver under load: three sender processes write slots as fast as the
// driver answers while a fourth polls ranges. Afterwards every slot holds the last text its
// own sender wrote, the panel counted every command, Tolm got one revertive per write and one
// per polled slot, and the driver's handles and memory did not grow with the work.
// PELLIX_LOAD_WRITES sets the writes per sender (default 1500).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/panel_windows.h"
#include "harness/reliability_support.h"
#include "load_plan.h"
#include "resources/resource_ids.h"

namespace pellix::systest {
namespace {

using loadplan::POLL_TAG;
using loadplan::SENDERS;

constexpr int WARM_WRITES = 200;
constexpr int WARM_POLLS = 5;  // of slots 4000-4040, tag 5
constexpr auto SENDER_LIMIT = std::chrono::minutes(4);
// Growth allowed between the warmed-up driver and the driver after the load.
constexpr DWORD HANDLE_NOISE = 16;
constexpr SIZE_T MEMORY_NOISE = 4 * 1024 * 1024;

int writesPerSender() {
  const char* value = std::getenv("PELLIX_LOAD_WRITES");
  const int writes = value ? std::atoi(value) : 0;
  return writes > 0 ? writes : 1500;
}

std::string revertive(int slot, const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "IR 007 %03d '", slot);
  return head + text.substr(0, 255) + "'";
}

// "sent 1500 accepted 1500" -> {1500, 1500}; "polls 80 slots 1640" -> {80, 1640}.
bool account(const std::string& out, const char* format, long& first, long& second) {
  const std::size_t at = out.rfind(format[0] == 's' ? "sent " : "polls ");
  return at != std::string::npos && std::sscanf(out.c_str() + at, format, &first, &second) == 2;
}

using ReliabilityLoad = DriverTest;

TEST_F(ReliabilityLoad, ThreeSendersAndAPollerLeaveEverySlotAsItsSenderLastWroteIt) {
  const int writes = writesPerSender();
  startDriver();
  ASSERT_TRUE(waitForStartupDone());
  const HWND window = waitForDriverWindow(driver->processId());
  ASSERT_TRUE(window);

  // Warm-up on slot 4096, which no sender writes.
  EnvelopeClient client;
  for (int i = 0; i < WARM_WRITES; ++i) {
    const auto reply = client.sendText(window, MSG_COMMAND_TEXT, 0,
                                       "IW 7 'warm-" + std::to_string(i) + "' 4096");
    ASSERT_TRUE(reply && reply->result == 1) << "warm-up write " << i;
  }
  for (int i = 0; i < WARM_POLLS; ++i)
    ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IP 7 4000 4040 5"));
  const auto warm = processFigures(driver->processHandle());
  ASSERT_TRUE(warm);

  char driverWindow[32];
  std::snprintf(driverWindow, sizeof driverWindow, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  const std::string stopFile = joinPath(root.path(), "stop-polling");
  const auto started = std::chrono::steady_clock::now();
  ChildProcess poller("load-sender.exe", {"poll", driverWindow, "7", stopFile}, root.path());
  ASSERT_TRUE(poller.started()) << poller.startError();
  std::vector<std::unique_ptr<ChildProcess>> senders;
  for (int k = 0; k < SENDERS; ++k) {
    senders.push_back(std::make_unique<ChildProcess>(
        "load-sender.exe",
        std::vector<std::string>{"send", driverWindow, "7", std::to_string(k), std::to_string(writes)},
        root.path()));
    ASSERT_TRUE(senders.back()->started()) << senders.back()->startError();
  }
  for (int k = 0; k < SENDERS; ++k) {
    ASSERT_TRUE(senders[k]->waitForExit(SENDER_LIMIT)) << "sender " << k << " did not finish";
    EXPECT_EQ(senders[k]->exitCode(), 0u) << "sender " << k << ": " << senders[k]->out();
  }
  writeFileBytes(stopFile, {});
  ASSERT_TRUE(poller.waitForExit()) << "the poller did not stop";
  EXPECT_EQ(poller.exitCode(), 0u) << poller.out();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  long sent = 0, accepted = 0, polls = 0, polledSlots = 0;
  for (const auto& sender : senders) {
    long s = 0, a = 0;
    ASSERT_TRUE(account(sender->out(), "sent %ld accepted %ld", s, a)) << sender->out();
    sent += s;
    accepted += a;
  }
  ASSERT_TRUE(account(poller.out(), "polls %ld slots %ld", polls, polledSlots)) << poller.out();
  EXPECT_EQ(sent, SENDERS * writes);
  EXPECT_EQ(accepted, sent);
  EXPECT_GT(polls, 0) << "the poller never ran during the load";

  // Every slot as its sender last wrote it; the others empty, slot 4096 the last warm-up text.
  std::vector<std::string> expected(SLOTS);
  std::vector<std::string> writeRevertives;
  for (int k = 0; k < SENDERS; ++k) {
    for (int i = 0; i < writes; ++i) {
      const auto write = loadplan::plannedWrite(k, i);
      expected[write.slot - 1] = write.text.substr(0, 255);
      writeRevertives.push_back(revertive(write.slot, write.text));
    }
  }
  expected[4095] = "warm-" + std::to_string(WARM_WRITES - 1);
  const auto image = readFileBytes(root.datPath(DEVICE));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), SLOT_FILE_BYTES);
  const auto texts = slotTexts(*image);
  int wrong = 0;
  for (int slot = 1; slot <= SLOTS; ++slot) {
    if (texts[slot - 1] == expected[slot - 1]) continue;
    if (++wrong <= 5)
      ADD_FAILURE() << "slot " << slot << " holds \"" << texts[slot - 1].substr(0, 40)
                    << "\", expected \"" << expected[slot - 1].substr(0, 40) << "\"";
  }
  EXPECT_EQ(wrong, 0);

  // One revertive per write, with exactly the written text; one per polled slot.
  std::vector<std::string> gotWrites;
  long warmRevertives = 0, pollRevertives = 0, others = 0;
  for (const auto& m : envelopesOf(*tolm, MSG_REVERTIVE)) {
    if (m.envelopeWParam == 0 && m.text.find("'warm-") == std::string::npos)
      gotWrites.push_back(m.text);
    else if (m.envelopeWParam == 0 || m.envelopeWParam == 5)
      ++warmRevertives;
    else if (m.envelopeWParam == POLL_TAG)
      ++pollRevertives;
    else
      ++others;
  }
  std::sort(gotWrites.begin(), gotWrites.end());
  std::sort(writeRevertives.begin(), writeRevertives.end());
  EXPECT_EQ(gotWrites.size(), writeRevertives.size());
  EXPECT_TRUE(gotWrites == writeRevertives) << "the write revertives differ from the writes";
  EXPECT_EQ(warmRevertives, WARM_WRITES + WARM_POLLS * 41);
  EXPECT_EQ(pollRevertives, polledSlots);
  EXPECT_EQ(others, 0);

  char rx[16];
  std::snprintf(rx, sizeof rx, "%08ld", WARM_WRITES + WARM_POLLS + sent + polls);
  EXPECT_EQ(controlText(findPanel(window), IDC_RX_COUNT), std::string(rx));

  const auto after = processFigures(driver->processHandle());
  ASSERT_TRUE(after);
  std::printf("load: %d writes per sender, %ld polls (%ld slots) in %.1f s\n"
              "driver after warm-up: %s\ndriver after the load: %s\n",
              writes, polls, polledSlots, seconds, warm->describe().c_str(),
              after->describe().c_str());
  RecordProperty("load_seconds", std::to_string(seconds));
  // Wine 8 answers 0 handles and 0 private bytes for another process; its working set is real.
  EXPECT_LE(after->workingSet, warm->workingSet + MEMORY_NOISE)
      << "before " << warm->describe() << ", after " << after->describe();
  EXPECT_LE(after->handles, warm->handles + HANDLE_NOISE)
      << "before " << warm->describe() << ", after " << after->describe();
  EXPECT_LE(after->privateBytes, warm->privateBytes + MEMORY_NOISE)
      << "before " << warm->describe() << ", after " << after->describe();
}

}  // namespace
}  // namespace pellix::systest
