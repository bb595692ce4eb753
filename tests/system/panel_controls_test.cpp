// System tests of the operator panel read and clicked from another process, as an
// operator's tools see it: its fields and slot list after the start, the slot list's
// notifications (a slot picked, the list's focus) with what the panel then shows, the Store
// button (what reaches the slot file and Tolm, texts with quotes and over-long texts), and
// the Lock button with the lock file following it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness/panel_fixture.h"
#include "harness/slot_records.h"
#include "harness/window_thread.h"

namespace pellix::systest {
namespace {

constexpr std::size_t LOCK_FILE_BYTES = 4096;

Bytes lockFileWith(const std::vector<int>& lockedSlots) {
  Bytes file(LOCK_FILE_BYTES, 0);
  for (int slot : lockedSlots) file[static_cast<std::size_t>(slot - 1)] = 1;
  return file;
}

class PanelAtStart : public PanelTest {
 protected:
  void SetUp() override {
    writeFileBytes(root.datPath(DEVICE), slotFileWith({{1, "On air"}, {2, "Off air"}}));
    ASSERT_NO_FATAL_FAILURE(startWithPanel());
  }
};

TEST_F(PanelAtStart, ShowsTheStateFieldsCountersModeAndSlotOne) {
  struct Field {
    int id;
    const char* name;
    std::string expected;
  };
  const std::vector<Field> fields = {
      {IDC_DRIVER_STATE, "driver state", "Internal"},
      {IDC_CONTROL_STATE, "control state", "Internal"},
      {IDC_INTERFACE_MODE, "interface mode", "Tx/Rx"},
      {IDC_TX_COUNT, "Tx counter", "00000000"},
      {IDC_RX_COUNT, "Rx counter", "00000000"},
      {IDC_SLOT_TEXT, "slot text", "On air"},
      {IDC_LOCK_STATUS, "lock button", "Disabled"},
  };
  for (const auto& field : fields) EXPECT_EQ(text(field.id), field.expected) << field.name;
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDC_LOCK_STATUS)))
      << "the lock button must be disabled while locks are";
  EXPECT_EQ(windowTitle(window), "ID_007 - TXRX - V" PELLIX_VERSION_TEXT);
}

TEST_F(PanelAtStart, ListsEverySlotWithTheFirstSelected) {
  EXPECT_EQ(listCount(panel, IDC_SLOT_LIST), 4096);
  const std::vector<std::pair<int, std::string>> entries = {
      {0, "001"}, {98, "099"}, {998, "999"}, {999, "1000"}, {4095, "4096"}};
  for (const auto& [index, expected] : entries)
    EXPECT_EQ(listEntry(panel, IDC_SLOT_LIST, index), expected) << "entry " << index;
  EXPECT_EQ(listSelection(panel, IDC_SLOT_LIST), 0);
}

TEST_F(PanelAtStart, FillsTheMainWindowFromItsTopLeftCornerOnceRestored) {
  EXPECT_TRUE(IsIconic(window)) << "the main window is shown minimized";
  EXPECT_TRUE(GetWindowLongA(panel, GWL_STYLE) & WS_CHILD);
  ASSERT_TRUE(sendBounded(window, WM_SYSCOMMAND, SC_RESTORE, 0));
  ASSERT_FALSE(IsIconic(window));
  RECT panelRect{};
  RECT windowRect{};
  GetWindowRect(panel, &panelRect);
  GetWindowRect(window, &windowRect);
  POINT corner{panelRect.left, panelRect.top};
  MapWindowPoints(nullptr, window, &corner, 1);
  EXPECT_EQ(corner.x, 0);
  EXPECT_EQ(corner.y, 0);
  // The main window's client area is the panel's size: nothing of the panel is hidden.
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, panelRect.right - panelRect.left);
  EXPECT_EQ(client.bottom, panelRect.bottom - panelRect.top);
  EXPECT_GT(windowRect.bottom - windowRect.top, panelRect.bottom - panelRect.top);
}

// A minimized panel cannot be seen and does not paint; shown again, it paints once more,
// and minimizing it again holds its painting again.
TEST_F(PanelAtStart, PaintsOnlyWhileTheMainWindowIsShown) {
  const auto painting = [&] { return IsWindowVisible(panel) != FALSE; };
  EXPECT_FALSE(painting()) << "minimized at start";
  ASSERT_TRUE(sendBounded(window, WM_SYSCOMMAND, SC_RESTORE, 0));
  EXPECT_TRUE(painting()) << "restored";
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(panel, IDC_RX_COUNT)));
  ASSERT_TRUE(sendBounded(window, WM_SYSCOMMAND, SC_MINIMIZE, 0));
  EXPECT_FALSE(painting()) << "minimized again";
  ASSERT_TRUE(sendBounded(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0));
  EXPECT_TRUE(painting()) << "maximized";
}

// The counters of a minimized panel: whoever asks a counter for its text gets the latest
// count, and the panel shown again holds the latest counts even for a reader that does not
// ask the control (InternalGetWindowText reads the system's copy of the text).
TEST_F(PanelAtStart, CountersAreCurrentWhenReadOrShownAfterCommandsWhileMinimized) {
  const auto systemCopy = [&](int id) {
    wchar_t text[32] = {};
    InternalGetWindowText(GetDlgItem(panel, id), text, 32);
    return std::string(text, text + wcslen(text));
  };
  ASSERT_TRUE(IsIconic(window));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(sendCommand("IW 7 'a' " + std::to_string(i)));
  EXPECT_EQ(text(IDC_RX_COUNT), "00000003");
  EXPECT_EQ(text(IDC_TX_COUNT), "00000003");
  for (int i = 4; i <= 5; ++i) ASSERT_TRUE(sendCommand("IW 7 'b' " + std::to_string(i)));
  ASSERT_TRUE(sendBounded(window, WM_SYSCOMMAND, SC_RESTORE, 0));
  EXPECT_EQ(systemCopy(IDC_RX_COUNT), "00000005");
  EXPECT_EQ(systemCopy(IDC_TX_COUNT), "00000005");
  ASSERT_TRUE(sendCommand("IW 7 'c' 6"));
  EXPECT_EQ(systemCopy(IDC_RX_COUNT), "00000006") << "shown: set at once";
}

// A driver that starts shows its window minimized without activating it: the window the
// operator works in stays the active one, also while a fleet of drivers starts.
using PanelStart = PanelTest;

TEST_F(PanelStart, ShowsMinimizedLeavingTheActiveWindowActive) {
  WindowThread operatorWindow({"PellixTestOperatorWindow", "Operator's window",
                               WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 200},
                              [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, 10000);
  const HWND active = operatorWindow.window();
  SetForegroundWindow(active);
  ASSERT_TRUE(waitUntil([&] { return GetForegroundWindow() == active; }));
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  EXPECT_TRUE(IsIconic(window)) << "the main window is shown minimized";
  EXPECT_EQ(GetForegroundWindow(), active) << "the driver's start took the activation";
}

// The slot list tells the panel of a picked entry (LBN_SELCHANGE, a double click) and of
// its focus coming and going, each with its own notification code; the panel takes every
// one as "show the selected slot": the slot's stored text replaces whatever was typed, and
// the lock button shows the slot's lock. Store then writes the slot shown.
using PanelSlotList = PanelTest;

TEST_F(PanelSlotList, EachNotificationShowsTheSelectedSlotAndStoreWritesIt) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  writeFileBytes(root.datPath(DEVICE),
                 slotFileWith({{1, "On air"}, {3, "Studio 3"}, {4, "Studio 4"}, {4096, "Last"}}));
  writeFileBytes(root.lckPath(DEVICE), lockFileWith({3}));
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  struct Pick {
    WORD code;
    const char* name;
    int index;
    std::string shown, lock;
  };
  const Pick picks[] = {
      {LBN_SELCHANGE, "selection change", 2, "Studio 3", "Locked"},
      {LBN_DBLCLK, "double click", 4095, "Last", "Unlocked"},
      {LBN_KILLFOCUS, "focus lost", 1, "", "Unlocked"},
      {LBN_SETFOCUS, "focus gained", 3, "Studio 4", "Unlocked"},
  };
  for (const Pick& pick : picks) {
    SCOPED_TRACE(pick.name);
    ASSERT_TRUE(setControlText(panel, IDC_SLOT_TEXT, "typed, not stored"));
    ASSERT_TRUE(pickListEntry(panel, IDC_SLOT_LIST, pick.index, pick.code));
    EXPECT_EQ(text(IDC_SLOT_TEXT), pick.shown);
    EXPECT_EQ(text(IDC_LOCK_STATUS), pick.lock);
  }
  // The panel slot is now slot 4: Store writes it, and only it.
  ASSERT_TRUE(setControlText(panel, IDC_SLOT_TEXT, "Studio 4 live"));
  ASSERT_TRUE(clickButton(panel, IDC_STORE));
  EXPECT_EQ(readFileBytes(root.datPath(DEVICE)),
            slotFileWith({{1, "On air"}, {3, "Studio 3"}, {4, "Studio 4 live"}, {4096, "Last"}}))
      << contentSummary(root.datPath(DEVICE));
  EXPECT_EQ(revertiveTexts(), std::vector<std::string>{"IR 007 004 'Studio 4 live'"})
      << describe(tolm->messages());
  EXPECT_TRUE(driver->waitForTrace(trace("IW 7 'Studio 4 live' 4")));
  // None of the notifications was a received command.
  EXPECT_EQ(text(IDC_RX_COUNT), "00000001");
}

// Store: the text typed into the slot text box goes to the panel slot (1) through the
// ordinary received-command road.
struct StoreCase {
  const char* name;
  std::string typed;
  std::string stored;
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class PanelStore : public PanelTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(PanelStore, WritesThePanelSlotAndSendsItsRevertive) {
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{1, "On air"}}));
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  const StoreCase& c = GetParam();

  ASSERT_TRUE(setControlText(panel, IDC_SLOT_TEXT, c.typed));
  ASSERT_EQ(text(IDC_SLOT_TEXT), c.typed) << "the text box did not take the text";
  ASSERT_TRUE(clickButton(panel, IDC_STORE));

  EXPECT_EQ(readFileBytes(root.datPath(DEVICE)), slotFileWith({{1, c.stored}}))
      << "only slot 1 may change: " << contentSummary(root.datPath(DEVICE));
  EXPECT_EQ(revertiveTexts(), std::vector<std::string>{"IR 007 001 '" + c.stored + "'"})
      << describe(tolm->messages());
  EXPECT_EQ(text(IDC_RX_COUNT), "00000001");
  EXPECT_EQ(text(IDC_TX_COUNT), "00000001");
  EXPECT_EQ(text(IDC_SLOT_TEXT), c.stored) << "the panel shows the slot as stored";
  EXPECT_TRUE(driver->waitForTrace(trace("IW 7 '" + c.stored + "' 1")));
}

INSTANTIATE_TEST_SUITE_P(
    , PanelStore,
    ::testing::Values(StoreCase{"Text", "Studio 1 Live", "Studio 1 Live"},
                      StoreCase{"EmptyText", "", ""},
                      // The text would otherwise close the quoted field and name slot 9.
                      StoreCase{"QuoteEndsTheText", "A' 9 'B", "A"},
                      StoreCase{"QuoteFirst", "'Studio' 2", ""},
                      // The text box is read into 256 bytes.
                      StoreCase{"LongTextIsCutTo255", std::string(200, 'x') + std::string(100, 'y'),
                                std::string(200, 'x') + std::string(55, 'y')}),
    [](const auto& info) { return std::string(info.param.name); });

// Lock: the button toggles the panel slot's lock through an "IL" command.
using PanelLock = PanelTest;

TEST_F(PanelLock, LocksAndUnlocksThePanelSlotAndTheLockFileFollows) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  const HWND button = GetDlgItem(panel, IDC_LOCK_STATUS);
  EXPECT_EQ(text(IDC_LOCK_STATUS), "Unlocked");
  EXPECT_TRUE(IsWindowEnabled(button));

  ASSERT_TRUE(clickButton(panel, IDC_LOCK_STATUS));
  EXPECT_EQ(text(IDC_LOCK_STATUS), "Locked");
  EXPECT_EQ(readFileBytes(root.lckPath(DEVICE)), lockFileWith({1}))
      << contentSummary(root.lckPath(DEVICE));

  ASSERT_TRUE(clickButton(panel, IDC_LOCK_STATUS));
  EXPECT_EQ(text(IDC_LOCK_STATUS), "Unlocked");
  EXPECT_EQ(readFileBytes(root.lckPath(DEVICE)), lockFileWith({}))
      << contentSummary(root.lckPath(DEVICE));
  // The lock goes straight to the dispatcher: it is not a received command.
  EXPECT_EQ(text(IDC_RX_COUNT), "00000000");
}

TEST_F(PanelLock, DoesNothingWhileLocksAreDisabled) {
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  // The button is disabled, but a click message can still arrive.
  ASSERT_TRUE(clickButton(panel, IDC_LOCK_STATUS));
  EXPECT_EQ(text(IDC_LOCK_STATUS), "Disabled");
  EXPECT_EQ(readFileBytes(root.lckPath(DEVICE)), lockFileWith({}));
}

TEST_F(PanelLock, StoreIntoTheLockedPanelSlotIsCountedButLeavesTheSlot) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{1, "On air"}}));
  writeFileBytes(root.lckPath(DEVICE), lockFileWith({1}));
  ASSERT_NO_FATAL_FAILURE(startWithPanel());
  EXPECT_EQ(text(IDC_LOCK_STATUS), "Locked");

  ASSERT_TRUE(setControlText(panel, IDC_SLOT_TEXT, "Overwritten"));
  ASSERT_TRUE(clickButton(panel, IDC_STORE));

  EXPECT_EQ(readFileBytes(root.datPath(DEVICE)), slotFileWith({{1, "On air"}}));
  EXPECT_EQ(text(IDC_RX_COUNT), "00000001");
  EXPECT_EQ(readFileBytes(root.lckPath(DEVICE)), lockFileWith({1}));
}

}  // namespace
}  // namespace pellix::systest
