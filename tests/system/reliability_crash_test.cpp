// System test of crash safety: slot writes go to the file at once and lock changes are saved
// at once, so a driver ended by TerminateProcess loses nothing that it acknowledged. A write
// counts once its revertive has reached Tolm.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"

namespace pellix::systest {
namespace {

constexpr int WRITES = 1000;

std::string revertive(int slot, const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "IR 007 %03d '", slot);
  return head + text + "'";
}

using ReliabilityCrash = DriverTest;

TEST_F(ReliabilityCrash, EveryAcknowledgedWriteAndLockSurvivesTerminateProcess) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  startDriver();
  ASSERT_TRUE(waitForStartupDone());
  HWND window = waitForDriverWindow(driver->processId());
  ASSERT_TRUE(window);

  // 1000 distinct slots spread over the file, texts of every length up to 255.
  std::vector<std::string> expected(SLOTS);
  std::vector<int> slots;
  EnvelopeClient client;
  for (int i = 0; i < WRITES; ++i) {
    const int slot = 1 + (i * 4093) % SLOTS;
    std::string text = "crash-" + std::to_string(slot) + "-";
    text.resize(10 + (i * 37) % 246, static_cast<char>('A' + i % 26));
    const auto reply = client.sendText(window, MSG_COMMAND_TEXT, 0,
                                       "IW 7 '" + text + "' " + std::to_string(slot));
    ASSERT_TRUE(reply && reply->result == 1) << "write " << i;
    const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
    ASSERT_EQ(revertives.size(), static_cast<std::size_t>(i + 1));
    ASSERT_EQ(revertives.back().text, revertive(slot, text)) << "write " << i;
    expected[slot - 1] = text;
    slots.push_back(slot);
  }
  Bytes locks(SLOTS, 0);
  for (const auto& [first, last] : std::vector<std::pair<int, int>>{
           {slots[0], slots[0]}, {slots[500], slots[500]}, {4090, 4092}}) {
    ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0,
                                "IL 7 " + std::to_string(first) + " " + std::to_string(last) + " 1"));
    for (int slot = first; slot <= last; ++slot) locks[slot - 1] = 1;
  }

  driver->terminate();
  ASSERT_TRUE(driver->waitForExit());
  const auto killed = readFileBytes(root.datPath(DEVICE));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->size(), SLOT_FILE_BYTES);
  EXPECT_TRUE(slotTexts(*killed) == expected) << "the data file lost writes at the kill";
  EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == locks)
      << "the lock file is " << contentSummary(root.lckPath(DEVICE));

  driver.reset();
  startDriver();
  ASSERT_TRUE(waitForStartupDone());
  window = waitForDriverWindow(driver->processId());
  ASSERT_TRUE(window);
  const std::size_t before = envelopesOf(*tolm, MSG_REVERTIVE).size();
  // Through the restarted driver: every slot's revertive carries its text (polled in parts,
  // so that each envelope is answered well within the harness's wait).
  for (int first = 1; first <= SLOTS; first += 512)
    ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0,
                                "IP 7 " + std::to_string(first) + " " + std::to_string(first + 511) + " 9"));
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), before + SLOTS);
  int wrong = 0;
  for (int slot = 1; slot <= SLOTS; ++slot)
    if (revertives[before + slot - 1].text != revertive(slot, expected[slot - 1]) && ++wrong <= 5)
      ADD_FAILURE() << "after the restart: " << revertives[before + slot - 1].text.substr(0, 60);
  // The locks hold: a write to a locked slot is taken and not done.
  ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0,
                              "IW 7 'over the lock' " + std::to_string(slots[500])));
  EXPECT_EQ(envelopesOf(*tolm, MSG_REVERTIVE).size(), before + SLOTS);
  const auto restarted = readFileBytes(root.datPath(DEVICE));
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(slotTexts(*restarted) == expected);
  EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == locks);
}

}  // namespace
}  // namespace pellix::systest
