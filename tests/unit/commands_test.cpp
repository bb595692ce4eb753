// Command handling: the received-command entry and the dispatcher, the slot commands
// IW, IP, IQ and IL, the write passed to an external driver, and the peers' direct
// slot reads and writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/slot_commands.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "resources/resource_ids.h"
#include "store/slot_files.h"

namespace pellix::testing {
namespace {

// One revertive as Tolm saw it.
struct Revertive {
  // The message number found by unpack(), so a plain revertive and a query revertive with the same
  // text still compare as different.
  std::uint32_t message;
  std::uintptr_t wParam;
  std::string text;
  // Compares all three fields, which lets the tests check whole vectors of revertives, order and
  // count included, with one EXPECT_EQ.
  bool operator==(const Revertive&) const = default;
};

// Google Test uses this to print a revertive when a comparison fails, for example 32768/12 in
// place of a dump of raw bytes, with the text following in quotes.
std::ostream& operator<<(std::ostream& out, const Revertive& r) {
  return out << r.message << "/" << r.wParam << " \"" << r.text << "\"";
}

// Starts a driver with locks enabled and a second data file in a mirror directory, so that a test
// can compare both files around a command. The helpers turn raw deliveries into revertives and
// build the file contents a write should leave behind.
class CommandsTest : public RunningDriverTest {
 protected:
  void SetUp() override {
    RunningDriverTest::SetUp();
    // The mirror directory is made before start(), which receives its path as a setting; the
    // ASSERTs below stop the test body from running if the second file did not open or locks are
    // off.
    std::filesystem::create_directories(root / "mirror");
    start({{"EnableLocks", "1"}, {"SecondaryDATFilePath", (root / "mirror").string()}});
    ASSERT_NE(state().secondaryFile, FILE_ERROR);
    ASSERT_TRUE(state().locksEnabled);
    // Startup may already have sent messages to Tolm. Dropping them here lets the tests count only
    // what their own commands cause.
    tolm.received.clear();
  }
  std::string secondaryPath() const { return (root / "mirror" / "DEV_005.DAT").string(); }
  std::string lockPath() const { return (dataDir / "DEV_005.LCK").string(); }
  // Unpacks what Tolm received and keeps only the two revertive kinds, in order of arrival. Other
  // messages, such as a mode change, are left out, so tests that care about those read
  // tolm.received themselves.
  std::vector<Revertive> revertives() const {
    std::vector<Revertive> out;
    for (const auto& d : tolm.received) {
      Received r = unpack(d);
      if (r.message == MSG_REVERTIVE || r.message == MSG_QUERY_REVERTIVE)
        out.push_back({r.message, r.wParam, r.text});
    }
    return out;
  }
  // Both data files, byte for byte.
  std::pair<std::vector<unsigned char>, std::vector<unsigned char>> files() const {
    // Both are read back from disk on each call, so a result is a snapshot that later writes do
    // not alter.
    return {fileBytes(primaryPath()), fileBytes(secondaryPath())};
  }
  // The file's bytes with slot's record holding `text`; a file too short for the record
  // fails the test that asks, and leaves the bytes as they are.
  static std::vector<unsigned char> withRecord(std::vector<unsigned char> bytes, int slot,
                                               const std::string& text) {
    // Slots count from 1 and records are 256 bytes: slot 12 starts at byte 11 * 256 = 2816.
    const std::size_t start = static_cast<std::size_t>(slot - 1) * 256;
    // Text is limited to 255 characters so that at least one zero byte remains at the end of the
    // record. The check comes before any byte is touched, which also covers the wrapped start
    // value that slot 0 would give.
    if (slot < 1 || text.size() > 255 || bytes.size() < start + 256) {
      ADD_FAILURE() << "a file of " << bytes.size() << " bytes has no record " << slot;
      return bytes;
    }
    // The whole record is zeroed before the copy, so the expected bytes hold no tail of a longer
    // earlier text. A write that left such a tail would fail the comparison.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), 256, 0);
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
    return bytes;
  }
  FakePeer externalDriver;
  // Attaches the fake peer through the driver's own message handling, then forgets what the attach
  // itself sent, so received[0] is the first message of the next command. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void attachExternalDriver() {
    externalDriver.install();
    deliver(MSG_PEER_ATTACH, externalDriver.window, 5);
    ASSERT_EQ(state().externalDriver.window, externalDriver.window);
    externalDriver.received.clear();
  }
};

// Each command must reach the external driver as an echo, even an unknown, refused or empty one.
// What follows the echo depends on the command: a write within range gives one MSG_PEER_WRITE, and
// a poll of slots 1 to 2 gives one MSG_PEER_SLOT per slot.
TEST_F(CommandsTest, DispatcherEchoesEveryCommandToTheExternalDriverFirst) {
  attachExternalDriver();
  // The table is indexed from 0, so slot n is entry n - 1.
  state().lockTable[2] = 1;  // slot 3 locked
  struct Case {
    const char* text;
    std::vector<std::uint32_t> toExternal;  // after the echo
  } cases[] = {
      {"IW 5 'new' 12", {MSG_PEER_WRITE}},
      {"IW 5 'new' 3", {MSG_PEER_WRITE}},  // a locked slot is forwarded all the same
      {"IW 6 'new' 12", {}},
      {"IW 5 'new' 4097", {}},
      {"IP 5 1 2 0", {MSG_PEER_SLOT, MSG_PEER_SLOT}},
      {"IP 5 2 1 0", {}},
      {"iw 5 'new' 12", {}},
      {"IX 5", {}},
      {"I", {}},
      {"", {}},
  };
  // Taken once before the loop and compared once after it, so no command in the whole list may
  // change either file.
  const auto filesBefore = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    externalDriver.received.clear();
    // Marks the end of the log shared by all windows. The entry at this index is later the first
    // delivery this command caused, whoever it went to.
    const std::size_t start = world().deliveries.size();
    dispatchCommand(c.text);
    ASSERT_FALSE(externalDriver.received.empty());
    EXPECT_EQ(externalDriver.received[0].message, MSG_PEER_COMMAND_ECHO);
    EXPECT_EQ(externalDriver.received[0].wParam, 0u);
    EXPECT_EQ(externalDriver.received[0].text, c.text);
    std::vector<std::uint32_t> after;
    // Starts at 1 because entry 0 is the echo, which has been checked above.
    for (std::size_t i = 1; i < externalDriver.received.size(); ++i)
      after.push_back(externalDriver.received[i].message);
    EXPECT_EQ(after, c.toExternal);
    // Nothing reaches Tolm before the echo has reached the external driver.
    ASSERT_GT(world().deliveries.size(), start);
    EXPECT_EQ(world().deliveries[start].target, externalDriver.window);
  }
  EXPECT_EQ(files(), filesBefore) << "an external driver does the writing";
}

TEST_F(CommandsTest, ReceivedCommandsAreCountedAndShownDispatchedOnesAreNot) {
  putSlot(12, "kept");
  // None of these may write slot 12: one has a lower-case letter, one names device 6 and one names
  // slot 0. The empty and unknown commands are in the list because they must raise the counter
  // too.
  const char* commands[] = {"iw 5 'new' 12", "IW 6 'x' 12", "IX", "",          "IP 5 1 1 0",
                            "IW 5 'x' 0",    "IL 5 9 9 1",  "Q",  "IQ 5 1 1 0"};
  std::vector<std::string> shown;
  for (const char* command : commands) {
    receiveCommand(command);
    // Read after each command, not once at the end, so the panel has to follow the count step by
    // step.
    shown.push_back(world().panelText(IDC_RX_COUNT));
  }
  EXPECT_EQ(state().rxCount, 9);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"00000001", "00000002", "00000003", "00000004", "00000005",
                                      "00000006", "00000007", "00000008", "00000009"}));
  EXPECT_EQ(slotText(12), "kept") << "a lower-case w does nothing";

  // Cleared so that the loop below sees only control texts set by the dispatched command. An
  // unchanged count alone would not reveal a needless redraw of the counter.
  world().controlTextHistory.clear();
  dispatchCommand("IL 5 9 9 0");  // as the panel's lock toggle does
  EXPECT_EQ(state().rxCount, 9);
  for (const auto& [id, text] : world().controlTextHistory) EXPECT_NE(id, IDC_RX_COUNT) << text;
}

TEST_F(CommandsTest, ReceivedCommandIsCutTo511CharactersBeforeTheEcho) {
  attachExternalDriver();
  // The tag "12" straddles the cut: characters 510 and 511.
  std::string text = "IP 5 1 1 ";
  // The padding brings the text to 510 characters, so '1' sits at index 510 and '2' at index 511.
  // A cut to 511 characters keeps indexes 0 to 510, and the tag reads as 1.
  text.resize(510, ' ');
  text += "12";
  receiveCommand(text.c_str());
  ASSERT_FALSE(externalDriver.received.empty());
  EXPECT_EQ(externalDriver.received[0].text, text.substr(0, 511));
  EXPECT_EQ(revertives(), (std::vector<Revertive>{{MSG_REVERTIVE, 1, "IR 005 001 ''"}}));

  tolm.received.clear();
  // The same text through the dispatcher keeps both digits, so the tag is 12. This shows that the
  // cut belongs to receiveCommand().
  dispatchCommand(text.c_str());  // not cut on this road
  EXPECT_EQ(revertives(), (std::vector<Revertive>{{MSG_REVERTIVE, 12, "IR 005 001 ''"}}));
}

// Calls writeCommand() directly with no external driver attached, so the driver stores the text
// itself. Each row gives the return value, the one record that may change in both files, and the
// revertives due.
TEST_F(CommandsTest, WriteCommandRefusalsAndResults) {
  state().lockTable[2] = 1;  // slot 3 locked
  // Four characters more than a slot stores. The revertive must carry the shortened text of 255
  // characters, not the text as it was sent.
  const std::string long259(259, 'w');
  struct Case {
    std::string text;
    int result;
    int slot;                           // 0: no slot changes
    std::string stored;                 // the slot's new text
    std::vector<std::string> reported;  // revertive texts to Tolm
  } cases[] = {
      {"IW 5 'Studio 1' 12", 1, 12, "Studio 1", {"IR 005 012 'Studio 1'"}},
      {"IW 005 x 0012", 1, 12, "x", {"IR 005 012 'x'"}},
      {"IW 5 'it''s' 7", 1, 7, "it", {"IR 005 007 'it'"}},
      {"IW 5 '' 12", 1, 12, "", {"IR 005 012 ''"}},
      {"IW 5 'top' 4096", 1, 4096, "top", {"IR 005 4096 'top'"}},
      {"IW 5 '" + long259 + "' 8",
       1,
       8,
       long259.substr(0, 255),
       {"IR 005 008 '" + long259.substr(0, 255) + "'"}},
      {"IW 6 'x' 12", 0, 0, "", {}},
      {"IW 5 'x' 0", 0, 0, "", {}},
      {"IW 5 'x' 4097", 0, 0, "", {}},
      {"IW 5 'x' -1", 0, 0, "", {}},
      {"IW 5 'x'", 0, 0, "", {}},
      {"IW 5 'x' 3", 1, 0, "", {}},  // locked: carried out, nothing happens
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tolm.received.clear();
    world().debugLines.clear();
    // Taken afresh for each case because earlier rows leave their text in the files; only this
    // row's record may differ afterwards.
    const auto before = files();
    const auto txBefore = state().txCount;
    EXPECT_EQ(writeCommand(c.text.c_str()), c.result);
    // The trace explains the one refusal that answers as if done.
    EXPECT_EQ(traceTexts(), c.text == "IW 5 'x' 3"
                                ? std::vector<std::string>{"Slot 3 is locked - write refused"}
                                : std::vector<std::string>{});
    const auto after = files();
    // Comparing the whole file against withRecord() also catches a write that spills into a
    // neighbouring slot or reaches only one of the two files.
    if (c.slot) {
      EXPECT_EQ(after.first, withRecord(before.first, c.slot, c.stored));
      EXPECT_EQ(after.second, withRecord(before.second, c.slot, c.stored));
    } else {
      EXPECT_EQ(after, before);
    }
    std::vector<std::string> reported;
    for (const auto& r : revertives()) {
      EXPECT_EQ(r.message, MSG_REVERTIVE);
      EXPECT_EQ(r.wParam, 0u);
      reported.push_back(r.text);
    }
    EXPECT_EQ(reported, c.reported);
    // The transmit counter rises by one per revertive and stays put when a write is refused.
    EXPECT_EQ(state().txCount, txBefore + static_cast<int>(c.reported.size()));
  }
}

// A poll and a query report the same slots but tag them differently. The query adds 0x8000 to the
// tag of its last revertive: tag 7 becomes 32768 + 7 = 32775 on slot 6, and a one-slot query with
// tag 3 gives 32771 at once. The poll passes its tag through unchanged, even when that is 0x8000
// itself. A reversed or out-of-range span is refused whole, with no partial report.
TEST_F(CommandsTest, PollAndQueryRefusalsAndTags) {
  putSlot(4, "d");
  putSlot(5, "e");
  putSlot(6, "f");
  constexpr auto P = MSG_REVERTIVE;
  constexpr auto Q = MSG_QUERY_REVERTIVE;
  struct Case {
    const char* text;
    int result;
    std::vector<Revertive> expected;
  } cases[] = {
      {"IP 5 4 6 7",
       1,
       {{P, 7, "IR 005 004 'd'"}, {P, 7, "IR 005 005 'e'"}, {P, 7, "IR 005 006 'f'"}}},
      {"IQ 5 4 6 7",
       1,
       {{Q, 7, "IR 005 004 'd'"}, {Q, 7, "IR 005 005 'e'"}, {Q, 32775, "IR 005 006 'f'"}}},
      {"IQ 5 9 9 3", 1, {{Q, 32771, "IR 005 009 ''"}}},
      {"IP 5 5 6 32768", 1, {{P, 0x8000, "IR 005 005 'e'"}, {P, 0x8000, "IR 005 006 'f'"}}},
      {"IQ 005 5 5", 1, {{Q, 0x8000, "IR 005 005 'e'"}}},  // no tag field: 0
      {"IP 5 4096 4096 0", 1, {{P, 0, "IR 005 4096 ''"}}},
      {"IP 5 6 4 0", 0, {}},
      {"IQ 5 0 3 0", 0, {}},
      {"IP 5 4096 4097 0", 0, {}},
      {"IQ 5 4097 4097 0", 0, {}},
      {"IP 6 4 6 0", 0, {}},
      {"IP 5", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tolm.received.clear();
    // The second letter of the text picks the function, which is called directly, without the
    // dispatcher.
    const int result = c.text[1] == 'P' ? pollCommand(c.text) : queryCommand(c.text);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(revertives(), c.expected);
  }
}

// The last number is stored in the table as given, 2 and -1 included, and a missing one counts as
// 0. A reversed span such as 5 to 3 still returns 1 and changes nothing, unlike a poll, which
// refuses it with 0. A span that leaves 1 to 4096 changes no slot at all.
TEST_F(CommandsTest, LockCommandRefusalsAndResults) {
  struct Case {
    const char* text;
    int result;
    std::vector<int> slots3to5;  // lockTable of slots 3, 4, 5 afterwards
  } cases[] = {
      {"IL 5 3 5 1", 1, {1, 1, 1}},    {"IL 5 4 5 2", 1, {9, 2, 2}},
      {"IL 5 3 4 -1", 1, {-1, -1, 9}}, {"IL 5 3 5 0", 1, {0, 0, 0}},
      {"IL 5 4 4", 1, {9, 0, 9}},      {"IL 005 5 3 1", 1, {9, 9, 9}},
      {"IL 5 0 3 1", 0, {9, 9, 9}},    {"IL 5 3 4097 1", 0, {9, 9, 9}},
      {"IL 6 3 5 1", 0, {9, 9, 9}},    {"IL 5 4096 4096 1", 1, {9, 9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    state().lockTable.fill(0);
    // The value 9 appears in no command, so a 9 left afterwards proves that the slot was not
    // touched, where a 0 could also come from an unlock.
    for (int slot : {3, 4, 5}) state().lockTable[slot - 1] = 9;
    // Removed before each case, so a file found afterwards was written by this command.
    std::filesystem::remove(lockPath());
    world().debugLines.clear();
    tolm.received.clear();

    EXPECT_EQ(lockCommand(c.text), c.result);
    EXPECT_EQ((std::vector<int>{state().lockTable[2], state().lockTable[3], state().lockTable[4]}),
              c.slots3to5);
    EXPECT_EQ(traceTexts().front(), c.text) << "traced whole, before the parse";
    EXPECT_TRUE(tolm.received.empty()) << "a lock tells nobody";
    // Carried out: the lock file is written, also when nothing changed.
    ASSERT_EQ(std::filesystem::exists(lockPath()), c.result == 1);
    if (c.result == 1) {
      const auto bytes = fileBytes(lockPath());
      ASSERT_EQ(bytes.size(), 4096u);
      // The file holds one byte per slot in slot order, the low 8 bits of the table entry: a lock
      // value of -1 is stored as 255.
      for (int slot = 1; slot <= 4096; ++slot)
        ASSERT_EQ(bytes[slot - 1], static_cast<unsigned char>(state().lockTable[slot - 1] & 0xFF))
            << slot;
    }
  }
  // Relies on the slot 4096 row being the last case, since each pass first fills the table with
  // zeros.
  EXPECT_EQ(state().lockTable[4095], 1);
}

// Refused before the command's own trace line; the refusal has a line of its own.
TEST_F(CommandsTest, LockWhileLocksAreDisabledIsRefusedBeforeTheTrace) {
  state().locksEnabled = false;
  std::filesystem::remove(lockPath());
  world().debugLines.clear();
  // Tried both directly and through receiveCommand(). The trace must then hold exactly two refusal
  // lines, which also rules out any line for the command text.
  EXPECT_EQ(lockCommand("IL 5 3 5 1"), 0);
  receiveCommand("IL 5 3 5 1");
  EXPECT_EQ(traceTexts(), std::vector<std::string>(2, "Locks are disabled - lock command refused"));
  EXPECT_FALSE(std::filesystem::exists(lockPath()));
  // Entry 3 is slot 4, in the middle of the span 3 to 5.
  EXPECT_EQ(state().lockTable[3], 0);
}

TEST_F(CommandsTest, LockOfThePanelSlotRefreshesThePanel) {
  // Slot 4 lies inside the first span without being its start or end, so the refresh must test the
  // whole range and not just the first slot.
  state().panelSlot = 4;
  lockCommand("IL 5 3 5 1");
  EXPECT_EQ(world().panelText(IDC_LOCK_STATUS), "Locked");
  lockCommand("IL 5 4 4 0");
  EXPECT_EQ(world().panelText(IDC_LOCK_STATUS), "Unlocked");
}

// With an external driver attached, a write returns 1 whatever the peer answers, and the driver
// neither stores nor reports it. The answer matters only for the mode: zero with
// goRxOnlyOnExternalFail set switches to MODE_RX_ONLY, and a nonzero low word does not. 0x10000
// has a low word of 0 and so counts as a refusal.
TEST_F(CommandsTest, WriteWithAnExternalDriverIsOnlyForwarded) {
  attachExternalDriver();
  struct Case {
    std::intptr_t answer;  // the external driver's answer to MSG_PEER_WRITE
    int goRxOnlyOnExternalFail;
    int mode;
  } cases[] = {{1, 1, MODE_TXRX},
               {0, 1, MODE_RX_ONLY},
               {0, 0, MODE_TXRX},
               {2, 1, MODE_TXRX},
               {0x10000, 1, MODE_RX_ONLY}};  // only the low 16 bits come back by envelope
  state().lockTable[11] = 1;                 // locked or not, the write is forwarded
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Reset for each case, because an earlier refusal leaves the driver in MODE_RX_ONLY.
    state().mode = MODE_TXRX;
    state().goRxOnlyOnExternalFail = c.goRxOnlyOnExternalFail;
    externalDriver.answer = c.answer;
    externalDriver.received.clear();
    tolm.received.clear();
    const auto before = files();
    EXPECT_EQ(writeCommand("IW 5 'new text' 12"), 1);
    ASSERT_EQ(externalDriver.received.size(), 1u);
    EXPECT_EQ(externalDriver.received[0].message, MSG_PEER_WRITE);
    EXPECT_EQ(externalDriver.received[0].wParam, 12u);
    EXPECT_EQ(externalDriver.received[0].text, "new text");
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(revertives().empty());
    EXPECT_EQ(state().mode, c.mode);
    auto setModes = tolm.carrying(MSG_TOLM_SET_MODE);
    if (c.mode == MODE_RX_ONLY) {
      // The change of mode is announced to Tolm once; when the mode stays, nothing of the kind is
      // sent.
      ASSERT_EQ(setModes.size(), 1u);
      EXPECT_EQ(setModes[0].wParam, 1u);
      EXPECT_EQ(setModes[0].lParam, 5);
    } else {
      EXPECT_TRUE(setModes.empty());
    }
  }
}

// A close request handled while a write waits at the external driver: the driver closes
// the external driver, deregisters and closes its files inside the forward. The external
// driver, closing, never accepts the write; the refusal must not reach Tolm as a mode
// change after the deregistration, nor change the mode the driver was closed in.
TEST_F(CommandsTest, CloseInsideAForwardedWriteSendsNothingAfterTheDeregistration) {
  attachExternalDriver();
  // With this set, the answer 0 given below would normally switch the mode, so the test exercises
  // the path that must hold back after a close.
  state().goRxOnlyOnExternalFail = 1;
  // Runs while writeCommand() is still waiting for its answer, so the close completes before the
  // forward returns. State read before the forward may therefore be out of date after it.
  externalDriver.onMessage = [&](const Received& r) {
    if (r.message == MSG_PEER_WRITE) deliver(MSG_CLOSE_DRIVER, 0, 0);
    return std::intptr_t{0};
  };
  tolm.received.clear();
  EXPECT_EQ(writeCommand("IW 5 'new text' 12"), 1);
  EXPECT_FALSE(slotFilesOpen()) << "the close was handled";
  std::vector<std::uint32_t> atTolm;
  // Takes all message kinds, not just revertives, because a late mode change is what must not
  // appear after the deregistration.
  for (const auto& d : tolm.received) atTolm.push_back(unpack(d).message);
  ASSERT_FALSE(atTolm.empty());
  EXPECT_EQ(atTolm.back(), MSG_TOLM_DEREGISTER) << "nothing reaches Tolm after it";
  EXPECT_EQ(state().mode, MODE_TXRX);
}

// A write handled while the shutdown deregisters (from Tolm itself, or any process whose
// message arrives inside that send) is refused and not stored: nothing more is reported
// after the deregistration, so a stored write would leave Tolm believing the old text.
TEST_F(CommandsTest, WriteArrivingDuringTheShutdownIsRefusedAndNotStored) {
  putSlot(12, "old text");
  // Starts at -1, a value distinct from both results, so the check also fails if the handler never
  // ran.
  int lateResult = -1;
  tolm.onMessage = [&](const Delivery& d) {
    // Nested inside the shutdown: the write is issued while the send of MSG_TOLM_DEREGISTER has
    // not yet returned.
    if (unpack(d).message == MSG_TOLM_DEREGISTER) lateResult = writeCommand("IW 5 'late' 12");
    return std::intptr_t{0};
  };
  deliver(MSG_CLOSE_DRIVER, 0, 0);
  EXPECT_EQ(lateResult, 0) << "the write was not refused";
  // Read from disk, since the shutdown is over by now. The size check comes first because the next
  // line points at the record of slot 12, 11 records into the buffer.
  const auto bytes = fileBytes(primaryPath());
  ASSERT_GE(bytes.size(), 12u * SLOT_RECORD_BYTES);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 11 * SLOT_RECORD_BYTES), "old text");
}

TEST_F(CommandsTest, WriteToThePanelSlotRefreshesThePanelBeforeTheRevertive) {
  state().panelSlot = 12;
  std::vector<std::string> shownAtRevertive;
  // Samples the panel at the moment Tolm is called, which shows the order of the two steps.
  // Looking at the panel after the write would pass with either order.
  tolm.onMessage = [&](const Delivery&) {
    shownAtRevertive.push_back(world().panelText(IDC_SLOT_TEXT));
    return std::intptr_t{0};
  };
  writeCommand("IW 5 'Studio' 12");
  EXPECT_EQ(shownAtRevertive, std::vector<std::string>{"Studio"});
  shownAtRevertive.clear();
  writeCommand("IW 5 'other' 13");
  EXPECT_EQ(shownAtRevertive, std::vector<std::string>{"Studio"}) << "not the panel slot";
}

// --- The peers' direct slot access -------------------------------------------------

TEST_F(CommandsTest, PeerWritesGoToBothFilesWhateverTheLocksAndSendTheirOwnRevertive) {
  state().lockTable[4] = 1;  // slot 5 locked
  attachExternalDriver();    // and an external driver attached: still written here
  const std::string long300(300, 'p');
  struct Case {
    std::uint32_t message;
    std::uintptr_t slotWord;
    std::string text;
    int slot;
    std::string stored;
    std::optional<std::uintptr_t> revertiveTag;
  } cases[] = {
      {MSG_SLOT_WRITE, 0x8005, "five", 5, "five", 0x8000},
      {MSG_SLOT_WRITE, 5, "again", 5, "again", 0},
      {MSG_SLOT_WRITE_SILENT, 0x8005, "quiet", 5, "quiet", std::nullopt},
      {MSG_SLOT_WRITE_SILENT, 4096, "top", 4096, "top", std::nullopt},
      {MSG_SLOT_WRITE, 1, long300, 1, long300.substr(0, 255), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tolm.received.clear();
    const auto before = files();
    // The text travels as a plain pointer in the last argument, so it has to stay alive until the
    // call returns.
    EXPECT_EQ(
        handleOwnMessage(c.message, c.slotWord, reinterpret_cast<std::intptr_t>(c.text.c_str())),
        0);
    EXPECT_EQ(files().first, withRecord(before.first, c.slot, c.stored));
    EXPECT_EQ(files().second, withRecord(before.second, c.slot, c.stored));
    const auto reported = revertives();
    if (c.revertiveTag) {
      char slotNumber[8];
      // Pads to at least three digits, as the revertive does: slot 5 becomes 005.
      std::snprintf(slotNumber, sizeof slotNumber, "%03d", c.slot);
      EXPECT_EQ(
          reported,
          (std::vector<Revertive>{{MSG_REVERTIVE, *c.revertiveTag,
                                   "IR 005 " + std::string(slotNumber) + " '" + c.stored + "'"}}));
    } else {
      EXPECT_TRUE(reported.empty());
    }
  }
}

TEST_F(CommandsTest, PeerWriteOutsideTheSlotsChangesNeitherFile) {
  const auto before = files();
  // Both files are compared whole, so a write past the last record would show as a longer file.
  // This check makes sure that the primary starts at exactly 4096 records.
  ASSERT_EQ(before.first.size(), 4096u * 256u);
  // Some words are out of range only once the top bit is taken off: 0x8000 leaves slot 0, and
  // 0x9001 leaves 0x1001 = 4097, one past the last slot.
  for (std::uintptr_t word : {0x0u, 0x8000u, 4097u, 0x9001u, 5000u, 0x7FFFu, 0xFFFFu}) {
    SCOPED_TRACE(word);
    for (std::uint32_t message : {MSG_SLOT_WRITE, MSG_SLOT_WRITE_SILENT})
      handleOwnMessage(message, word, reinterpret_cast<std::intptr_t>("outside"));
    EXPECT_EQ(files(), before);
  }
  EXPECT_TRUE(revertives().empty());
}

TEST_F(CommandsTest, PeerReadsCopyTheSlotTextOrLeaveTheBufferUntouched) {
  putSlot(12, "Studio");
  {  // a record without its NUL, as another program may leave it
    // Opened for reading and writing so the existing contents are kept. The enclosing block closes
    // the stream, which flushes the bytes before the driver reads them.
    std::fstream file(primaryPath(), std::ios::in | std::ios::out | std::ios::binary);
    // Offset 3072 is the start of slot 13, so slot 12 before it and slot 14 after it must still
    // read correctly.
    file.seekp(12 * 256);
    file << std::string(256, 'z');
  }
  struct Case {
    std::uint32_t message;
    std::uintptr_t slot;
    std::optional<std::string> text;  // nullopt: the buffer stays as it was
  } cases[] = {
      {MSG_SLOT_READ, 12, "Studio"},
      {MSG_SLOT_READ_IN_RANGE, 12, "Studio"},
      {MSG_SLOT_READ, 14, ""},
      {MSG_SLOT_READ_IN_RANGE, 4096, ""},
      {MSG_SLOT_READ, 0, std::nullopt},
      {MSG_SLOT_READ, 5000, std::nullopt},
      {MSG_SLOT_READ, 0x7FFF, std::nullopt},
      {MSG_SLOT_READ_IN_RANGE, 0, std::nullopt},
      {MSG_SLOT_READ_IN_RANGE, 4097, std::nullopt},
      {MSG_SLOT_READ_IN_RANGE, static_cast<std::uintptr_t>(-1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    std::vector<char> buffer(300, 'Z');
    EXPECT_EQ(handleOwnMessage(c.message, c.slot, reinterpret_cast<std::intptr_t>(buffer.data())),
              0);
    std::vector<char> expected(300, 'Z');
    // Copies the text and its NUL and leaves the rest as 'Z'. For an empty slot just one byte
    // changes, so a read that cleared the whole buffer would fail.
    if (c.text) std::memcpy(expected.data(), c.text->c_str(), c.text->size() + 1);
    EXPECT_EQ(buffer, expected);
  }
  // 255 characters are stored at most, but a record written by another program may hold
  // 256: the read hands back all of them and the NUL, 257 bytes.
  std::vector<char> buffer(300, 'Z');
  peerReadSlot(13, buffer.data());
  EXPECT_EQ(std::string(buffer.data()), std::string(256, 'z'));
  // Indexes 0 to 255 hold the text and index 256 the NUL, so 257 is the first byte that must be
  // untouched. A caller's buffer therefore needs room for 257 bytes.
  EXPECT_EQ(buffer[257], 'Z');
}

TEST_F(CommandsTest, ReadOfAShortDataFileGivesZerosPastItsEnd) {
  putSlot(11, "eleven");
  // Slot 11 starts at byte 2560, so a length of 2563 leaves three of its characters and nothing of
  // slot 12.
  std::filesystem::resize_file(primaryPath(), 10 * 256 + 3);  // slot 11 keeps "ele"
  std::vector<char> buffer(300, 'Z');
  peerReadSlot(11, buffer.data());
  EXPECT_STREQ(buffer.data(), "ele");
  // The buffer still holds "ele" from the read before. An empty result shows that a slot wholly
  // past the end is answered with an empty text, not skipped like a slot out of range.
  peerReadSlot(12, buffer.data());
  EXPECT_STREQ(buffer.data(), "");
  tolm.received.clear();
  // The poll must see the short file in the same way and still report both slots.
  pollCommand("IP 5 11 12 0");
  EXPECT_EQ(revertives(), (std::vector<Revertive>{{MSG_REVERTIVE, 0, "IR 005 011 'ele'"},
                                                  {MSG_REVERTIVE, 0, "IR 005 012 ''"}}));
}

}  // namespace
}  // namespace pellix::testing
