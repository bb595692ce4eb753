// System tests of faults around the driver: Tolm killed in the middle of a poll and a new one
// announcing itself, an external driver killed while attached, an unusable data folder or data
// file, the secondary folder vanishing, an unwritable lock file, a log file in a missing folder,
// and data files of another length left by another program.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/panel_windows.h"
#include "harness/reliability_support.h"
#include "resources/resource_ids.h"

namespace pellix::systest {
namespace {

std::string revertive(int slot, const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "IR 007 %03d '", slot);
  return head + text + "'";
}

// The window of class "TolmSim" of a tolm-sim process.
HWND waitForSimWindow(const ChildProcess& sim) {
  HWND found = nullptr;
  waitUntil([&] {
    for (HWND w = FindWindowExA(nullptr, nullptr, "TolmSim", nullptr); w;
         w = FindWindowExA(nullptr, w, "TolmSim", nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (owner == sim.processId()) return (found = w) != nullptr;
    }
    return false;
  });
  return found;
}

class FaultTest : public DriverTest {
 protected:
  HWND startAndFindWindow() {
    startDriver();
    if (!waitForStartupDone()) return nullptr;
    return waitForDriverWindow(driver->processId());
  }
  std::optional<EnvelopeReply> command(HWND window, const std::string& text) {
    return client.sendText(window, MSG_COMMAND_TEXT, 0, text);
  }
  std::vector<TolmMessage> revertives() const { return envelopesOf(*tolm, MSG_REVERTIVE); }
  std::vector<std::string> slots() const {
    const auto image = readFileBytes(root.datPath(DEVICE));
    return image ? slotTexts(*image) : std::vector<std::string>{};
  }
  EnvelopeClient client;
};

using ReliabilityTolmKilled = FaultTest;

// Tolm (a tolm-sim process) asks for the revertives of all 4096 slots and is killed after a few
// hundred. The driver sends the rest into the void, stays responsive, and once a new Tolm
// announces itself with 2032 it sends there without registering again.
TEST_F(ReliabilityTolmKilled, MidPollTheDriverGoesOnAndServesTheNextTolm) {
  tolm.reset();
  ChildProcess sim("tolm-sim.exe", {"--serve", "--timeout", "60", "send", "7", "IP 7 1 4096 3"},
                   root.path());
  ASSERT_TRUE(sim.started()) << sim.startError();
  ASSERT_TRUE(waitForSimWindow(sim));
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(sim.waitForOut(
      [](const std::string& out) { return countOf(out, "revertive wparam=3 ") >= 300; },
      std::chrono::seconds(30)))
      << sim.out().substr(0, 2000);
  sim.terminate();
  const std::size_t seen = countOf(sim.out(), "revertive wparam=3 ");
  EXPECT_LT(seen, 4096u) << "the poll ended before the kill";

  // Every slot of the poll was handled: the Tx counter reaches 4096.
  EXPECT_TRUE(waitUntil([&] { return controlText(findPanel(window), IDC_TX_COUNT) == "00004096"; }))
      << "Tx count " << controlText(findPanel(window), IDC_TX_COUNT).value_or("(none)");
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), MODE_TXRX);

  tolm.emplace();
  tolm->serve(driver->processId(), driver->processHandle());
  ASSERT_TRUE(sendBounded(window, MSG_TOLM_HERE, reinterpret_cast<WPARAM>(tolm->window()), 0));
  const auto reply = command(window, "IW 7 'after Tolm' 10");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 1u);
  const auto got = revertives();
  ASSERT_EQ(got.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(got[0].text, revertive(10, "after Tolm"));
  EXPECT_TRUE(tolm->messages(MSG_TOLM_REGISTER).empty());
  EXPECT_FALSE(driver->exited());
}

using ReliabilityExternalDriverKilled = FaultTest;

// A tolm-sim window attached as the external driver answers every envelope with 1 and every
// plain question with 0. Once it is killed, a forwarded write gets no reply and counts as
// refused, and MSG_ASK_EXTERNAL falls back to DefaultDriverMode.
TEST_F(ReliabilityExternalDriverKilled, WritesCountByTheTransportsAnswer) {
  prepareIni({{"Device", "DefaultDriverMode", "EXTERNAL"}});
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  ChildProcess peer("tolm-sim.exe", {"--silent-locate", "--timeout", "60"}, root.path());
  const HWND peerWindow = waitForSimWindow(peer);
  ASSERT_TRUE(peerWindow) << peer.startError();
  ASSERT_TRUE(sendBounded(window, MSG_PEER_ATTACH, reinterpret_cast<WPARAM>(peerWindow), DEVICE));
  EXPECT_EQ(sendBounded(window, MSG_ASK_EXTERNAL, 0, DEVICE), 0);  // the peer's own answer
  ASSERT_TRUE(command(window, "IW 7 'forwarded' 20"));
  EXPECT_TRUE(peer.waitForOut([](const std::string& out) {
    return out.find("envelope msg=2728 wparam=20 \"forwarded\"") != std::string::npos;
  })) << peer.out();

  peer.terminate();
  // The last reply was the peer's 1, but the dead window sends none for this forward: it
  // is refused and, as GoRXOnlyOnExternalFail=1, the driver goes receive-only.
  ASSERT_TRUE(command(window, "IW 7 'after death' 21"));
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), MODE_RX_ONLY);
  const auto modes = tolm->messages(MSG_TOLM_SET_MODE);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].wParam, static_cast<WPARAM>(MODE_RX_ONLY));
  EXPECT_EQ(sendBounded(window, MSG_ASK_EXTERNAL, 0, DEVICE), 1);
  EXPECT_EQ(sendBounded(window, MSG_ASK_INTERNAL, 0, DEVICE), 0);
  const auto texts = slots();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(SLOTS));
  for (int slot : {20, 21}) EXPECT_EQ(texts[slot - 1], "") << "slot " << slot;
}

// The primary data file cannot be made at start because its folder is missing: the error box,
// the shutdown (Tolm is deregistered from, after the box), the data file's exit code. (A read-only data folder or DAT file
// does not serve here: under Wine, run as root, the driver opens and writes it all the same.)
using ReliabilityPrimaryFile = DriverTest;

TEST_F(ReliabilityPrimaryFile, MissingDataFolderShowsTheErrorBoxAndShutsDown) {
  ASSERT_TRUE(RemoveDirectoryA(root.dataDir().c_str()));
  startDriver();
  // While the box is open the registration stands; the shutdown after it deregisters.
  ASSERT_TRUE(waitForMessageBox(driver->processId()));
  EXPECT_FALSE(tolm->messages(MSG_TOLM_REGISTER).empty());
  EXPECT_TRUE(tolm->messages(MSG_TOLM_DEREGISTER).empty()) << "deregistered before the box";
  EXPECT_EQ(dismissErrorBox(),
            "Unable to create or open primary data file '" + root.datPath(DEVICE) + "'");
  EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_DATA_FILE_UNUSABLE));
  EXPECT_EQ(tolm->messages(MSG_TOLM_DEREGISTER).size(), 1u);
}

using ReliabilityFiles = FaultTest;

// The secondary folder is moved away while the driver runs (the driver holds its file open, so
// Windows lets the folder move but not be deleted): the primary file gets every write.
TEST_F(ReliabilityFiles, SecondaryFolderVanishingLeavesThePrimaryWhole) {
  const std::string mirror = joinPath(root.path(), "mirror");
  createFolder(mirror);
  prepareIni({{"Device", "SecondaryDATFilePath", mirror}});
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(command(window, "IW 7 'before' 30"));
  ASSERT_TRUE(MoveFileA(mirror.c_str(), (mirror + "-gone").c_str())) << GetLastError();
  for (int slot = 31; slot <= 40; ++slot) {
    const std::string text = "after-" + std::to_string(slot);
    ASSERT_TRUE(command(window, "IW 7 '" + text + "' " + std::to_string(slot)));
    ASSERT_FALSE(revertives().empty());
    EXPECT_EQ(revertives().back().text, revertive(slot, text));
  }
  const auto texts = slots();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(SLOTS));
  EXPECT_EQ(texts[29], "before");
  for (int slot = 31; slot <= 40; ++slot)
    EXPECT_EQ(texts[slot - 1], "after-" + std::to_string(slot));
  EXPECT_EQ(readFileBytes(root.datPath(DEVICE))->size(), SLOT_FILE_BYTES);
  EXPECT_FALSE(driver->exited());
}

// DEV_007.LCK replaced by a folder of that name: a lock change traces that the file could not be
// written, and the table in memory holds; once the file can be written again, the next change
// saves the whole table.
TEST_F(ReliabilityFiles, UnwritableLockFileIsTracedAndTheTableHolds) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  const std::string lck = root.lckPath(DEVICE);
  ASSERT_TRUE(DeleteFileA(lck.c_str()));
  ASSERT_TRUE(CreateDirectoryA(lck.c_str(), nullptr));
  ASSERT_TRUE(command(window, "IL 7 5 6 1"));
  EXPECT_TRUE(driver->waitForTrace(trace("Couldn't write index file - '" + lck + "'")))
      << describe(driver->traceLines());

  ASSERT_TRUE(command(window, "IW 7 'locked' 5"));
  EXPECT_TRUE(revertives().empty()) << "slot 5 was written although locked";
  ASSERT_TRUE(command(window, "IW 7 'free' 7"));
  ASSERT_EQ(revertives().size(), 1u);
  EXPECT_EQ(revertives()[0].text, revertive(7, "free"));

  ASSERT_TRUE(RemoveDirectoryA(lck.c_str()));
  ASSERT_TRUE(command(window, "IL 7 9 9 1"));
  Bytes locks(SLOTS, 0);
  locks[4] = locks[5] = locks[8] = 1;
  EXPECT_TRUE(readFileBytes(lck) == locks) << contentSummary(lck);
}

// "IF" appends a line to a log file: in a folder that does not exist it is refused with a
// trace line and without a file or a line on the panel; the same command into an existing
// folder works.
TEST_F(ReliabilityFiles, FileLogIntoAMissingFolderIsRefusedAndTraced) {
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  const std::string missing = joinPath(joinPath(root.path(), "nofolder"), "log.txt");
  const std::size_t traced = driver->traceLines().size();
  ASSERT_TRUE(command(window, "IF 7 1 '" + missing + "' 'hello'"));
  EXPECT_EQ(GetFileAttributesA(joinPath(root.path(), "nofolder").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(listCount(findPanel(window), IDC_FILE_LIST), 0);
  EXPECT_TRUE(driver->waitForTrace(trace("Couldn't open log file '" + missing + "'")));
  EXPECT_EQ(driver->traceLines().size(), traced + 1);
  EXPECT_EQ(findMessageBox(driver->processId()), nullptr);

  const std::string present = joinPath(root.path(), "log.txt");
  ASSERT_TRUE(command(window, "IF 7 1 '" + present + "' 'hello'"));
  EXPECT_EQ(readFileText(present), "hello\r\n");
  EXPECT_EQ(listCount(findPanel(window), IDC_FILE_LIST), 1);
}

using ReliabilityDataLength = FaultTest;

// A 1000-byte data file: three whole records, 232 bytes of the fourth, nothing after. A read
// past its end gives the empty text, never the bytes of the slot read before; a record cut by
// the end gives the bytes that are there. Reads leave the file as it is.
TEST_F(ReliabilityDataLength, ShorterFileReadsEmptyPastItsEnd) {
  Bytes image = slotImage({"first", "second", "third"});
  image.resize(1000);
  std::fill(image.begin() + 768, image.end(), 'Q');
  writeFileBytes(root.datPath(DEVICE), image);
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(command(window, "IP 7 1 10 0"));
  std::vector<std::string> got, expected = {revertive(1, "first"), revertive(2, "second"),
                                            revertive(3, "third"), revertive(4, std::string(232, 'Q'))};
  for (int slot = 5; slot <= 10; ++slot) expected.push_back(revertive(slot, ""));
  for (const auto& m : revertives()) got.push_back(m.text);
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == image);
}

// A data file 1000 bytes longer than 4096 records keeps its length and its tail through writes
// and a shutdown.
TEST_F(ReliabilityDataLength, LongerFileIsNotTruncated) {
  Bytes image = slotImage({"first"});
  image.resize(SLOT_FILE_BYTES + 1000, 'T');
  writeFileBytes(root.datPath(DEVICE), image);
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(command(window, "IW 7 'last' 4096"));
  ASSERT_EQ(revertives().size(), 1u);
  EXPECT_EQ(revertives()[0].text, revertive(4096, "last"));
  sendBounded(window, MSG_CLOSE_DRIVER, 0, 0);
  EXPECT_EQ(waitForExitCode(), 0u);
  const auto after = readFileBytes(root.datPath(DEVICE));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), SLOT_FILE_BYTES + 1000);
  EXPECT_TRUE(std::equal(after->begin() + SLOT_FILE_BYTES, after->end(), image.begin() + SLOT_FILE_BYTES));
  EXPECT_EQ(slotTexts(*after)[0], "first");
  EXPECT_EQ(slotTexts(*after)[4095], "last");
}

}  // namespace
}  // namespace pellix::systest
