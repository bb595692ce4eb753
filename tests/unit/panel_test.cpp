// The operator panel, the menu and the About box against the test platform.
#include "ui/panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "commands/dispatcher.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "messaging/nesting.h"
#include "pellix_version.h"
#include "store/slot_files.h"

namespace pellix::testing {
namespace {

constexpr int kStore = 1101, kLock = 1102, kSlotList = 1201, kSlotText = 1202;
constexpr int kDriverState = 1001, kInterface = 1002, kControlState = 1003, kRx = 1005;
constexpr std::uintptr_t kExit = 901, kKeyboard = 921, kSlot = 931, kInfo = 941, kMenuStore = 951,
                         kMenuLock = 961, kAbout = 991;

class PanelTest : public DriverTest {
 protected:
  void start(const char* locks = "0", const char* startupMode = "TXRX",
             const char* driverMode = "INTERNAL") {
    auto& device = world().profiles[iniPath]["Device"];
    device.emplace_back("EnableLocks", locks);
    device.emplace_back("StartupMode", startupMode);
    device.emplace_back("DefaultDriverMode", driverMode);
    world().panelCreationSucceeds = true;
    tolm.install();
    runWithTail("7");
  }
  std::string text(int id) { return world().panelText(id); }
  void write(int slot, const char* value) {
    writeSlotRecord(state().primaryFile, slot, value);
  }
  std::intptr_t menu(std::uintptr_t id) {
    return mainWindowProc(state().mainWindow, MSG_WM_COMMAND, id, 0);
  }
  std::vector<std::string> revertives() {
    std::vector<std::string> texts;
    for (const auto& d : tolm.received)
      if (d.copyData && (d.dwData >> 16) == MSG_REVERTIVE) texts.emplace_back(d.block.data());
    return texts;
  }
};

TEST_F(PanelTest, StartStateShowsSlotOneAndTheConfiguredModes) {
  start("0", "RXONLY", "EXTERNAL");
  EXPECT_TRUE(world().mainShownMinimized);
  const auto& slots = world().lists[kSlotList];
  ASSERT_EQ(slots.size(), 4096u);
  EXPECT_EQ(slots[0], "001");
  EXPECT_EQ(slots[998], "999");
  EXPECT_EQ(slots[999], "1000");
  EXPECT_EQ(slots[4095], "4096");
  EXPECT_EQ(world().columnWidths[kSlotList], 40);
  EXPECT_EQ(world().listSelections[kSlotList], 0);
  EXPECT_EQ(state().panelSlot, 1);
  EXPECT_EQ(text(kLock), "Disabled");
  EXPECT_FALSE(world().panelEnabled(kLock));
  EXPECT_EQ(text(kControlState), "Internal");
  EXPECT_EQ(text(kDriverState), "External");
  EXPECT_EQ(text(kInterface), "Rx Only");
  EXPECT_EQ(world().titles[state().mainWindow], "ID_007 - RxOnly - V" PELLIX_TEST_VERSION);
  EXPECT_FALSE(world().menuChecked[921]);
  for (int item : {931, 941, 951, 961}) EXPECT_FALSE(world().menuEnabled[item]) << item;
  // The control field passes through its marker; the driver field is set directly.
  std::vector<std::string> control, driver;
  for (const auto& [id, value] : world().controlTextHistory) {
    if (id == kControlState) control.push_back(value);
    if (id == kDriverState) driver.push_back(value);
  }
  EXPECT_EQ(control, (std::vector<std::string>{"/__2B0_", "Internal"}));
  EXPECT_EQ(driver, std::vector<std::string>{"External"});
}

TEST_F(PanelTest, SelectingASlotShowsItsTextAndLockState) {
  start("1");
  write(5, "five");
  state().lockTable[4] = 3;
  world().listSelections[kSlotList] = 4;
  panelCommand(kSlotList);
  EXPECT_EQ(state().panelSlot, 5);
  EXPECT_EQ(text(kSlotText), "five");
  EXPECT_EQ(text(kLock), "Locked");
  EXPECT_TRUE(world().panelEnabled(kLock));

  world().panelText(kSlotText) = "typed, not stored";
  world().listSelections[kSlotList] = -1;  // focus notifications with no selection
  panelCommand(kSlotList);
  EXPECT_EQ(state().panelSlot, 0);
  EXPECT_EQ(text(kSlotText), "typed, not stored") << "no refresh without a slot";
}

// The operator's own road to a slot: a click on its entry, and the focus moving in and out
// of the slot list (the Slot and Info menu items move it). Each notification of the list
// reloads the text box from the store, so typing that was not stored is lost.
TEST_F(PanelTest, ListClicksAndFocusChangesReloadThePanelSlot) {
  start("1");
  write(5, "five");
  state().lockTable[4] = 1;
  world().panelText(kSlotText) = "typed, not stored";
  world().clickListEntry(kSlotList, 4);
  EXPECT_EQ(world().focusedControl, kSlotList);
  EXPECT_EQ(state().panelSlot, 5);
  EXPECT_EQ(text(kSlotText), "five");
  EXPECT_EQ(text(kLock), "Locked");

  // Info: the list loses the focus to the text box.
  write(5, "five, rewritten by a file tool");
  world().panelText(kSlotText) = "typed";
  menu(kInfo);
  EXPECT_EQ(world().focusedControl, kSlotText);
  EXPECT_EQ(text(kSlotText), "five, rewritten by a file tool") << "the list's loss of focus";

  // Slot: the list gains it back.
  world().panelText(kSlotText) = "typed, then the focus moved";
  menu(kSlot);
  EXPECT_EQ(world().focusedControl, kSlotList);
  EXPECT_EQ(text(kSlotText), "five, rewritten by a file tool") << "the list's focus";
  EXPECT_EQ(state().panelSlot, 5);
  EXPECT_EQ(world().listSelections[kSlotList], 4) << "the selection stays";

  // Slot again: the list has the focus already, so nothing is notified or reloaded.
  world().panelText(kSlotText) = "typed in place";
  menu(kSlot);
  EXPECT_EQ(text(kSlotText), "typed in place");
}

// The text box's own notifications reload nothing: what the operator typed survives the
// focus leaving the box for the Store button, and is what Store stores.
TEST_F(PanelTest, TypedTextSurvivesTheFocusMovingToTheStoreButton) {
  start();
  write(1, "stored before");
  menu(kInfo);
  world().panelText(kSlotText) = "typed";
  world().clickButton(kStore);
  EXPECT_EQ(world().focusedControl, kStore);
  char stored[SLOT_READ_BYTES];
  readSlot(1, stored);
  EXPECT_STREQ(stored, "typed");
  EXPECT_EQ(text(kSlotText), "typed");
}

// With no slot selected (a list notification while the list has no selection), Store and
// Lock do nothing, by button or by menu: no command, no count, no change, no refresh.
TEST_F(PanelTest, StoreAndLockDoNothingWithNoSlotSelected) {
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"Store button", [] { world().clickButton(kStore); }},
      {"Lock button", [] { world().clickButton(kLock); }},
      {"Store menu", [this] { menu(kMenuStore); }},
      {"Lock menu", [this] { menu(kMenuLock); }},
  };
  start("1");
  write(1, "one");
  menu(kKeyboard);  // the menu's Store and Lock work only with the keyboard enabled
  world().listSelections[kSlotList] = -1;
  menu(kInfo);  // the list notifies its loss of focus
  ASSERT_EQ(state().panelSlot, 0);
  const auto lockFile = readBytes((dataDir / "DEV_007.LCK").string());
  for (const Case& c : cases) {
    world().panelText(kSlotText) = "typed";
    const std::size_t traces = traceTexts().size();
    const std::size_t received = tolm.received.size();
    c.act();
    EXPECT_EQ(traceTexts().size(), traces) << c.name << ": no command";
    EXPECT_EQ(tolm.received.size(), received) << c.name << ": nothing sent";
    EXPECT_EQ(state().rxCount, 0) << c.name;
    EXPECT_EQ(text(kSlotText), "typed") << c.name << ": no refresh";
    char stored[SLOT_READ_BYTES];
    readSlot(1, stored);
    EXPECT_STREQ(stored, "one") << c.name;
    EXPECT_EQ(std::count(state().lockTable.begin(), state().lockTable.end(), 0), SLOT_COUNT)
        << c.name;
    EXPECT_EQ(readBytes((dataDir / "DEV_007.LCK").string()), lockFile) << c.name;
  }
}

TEST_F(PanelTest, StoreSendsAnIwCommandForThePanelSlotOnly) {
  start();
  struct Case {
    std::string typed;
    std::string stored;
  } cases[] = {{"", ""},
               {"Studio 1 Live", "Studio 1 Live"},
               {std::string(300, 'x'), std::string(255, 'x')},
               {"it's", "it"},
               {"a' 9 'b", "a"}};
  for (const auto& c : cases) {
    write(9, "old");
    world().panelText(kSlotText) = c.typed;
    const int rxBefore = state().rxCount;
    panelCommand(kStore);
    char stored[SLOT_READ_BYTES];
    readSlot(1, stored);
    EXPECT_EQ(std::string(stored), c.stored) << c.typed;
    readSlot(9, stored);
    EXPECT_EQ(std::string(stored), "old") << "only the panel slot is ever written";
    EXPECT_EQ(state().rxCount, rxBefore + 1);
    EXPECT_EQ(traceTexts().back(), "IW 7 '" + c.stored + "' 1");
  }
  EXPECT_EQ(text(kRx), "00000005");
}

TEST_F(PanelTest, StoreWithAnExternalControlGoesToItAndChangesNothing) {
  start();
  std::vector<std::string> commands;
  WindowHandle control = world().addWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    if (m == MSG_WM_COPYDATA) commands.emplace_back(world().deliveries.back().block.data());
    return std::intptr_t{1};
  });
  mainWindowProc(state().mainWindow, MSG_CONTROL_ATTACH, control, 7);
  world().panelText(kSlotText) = "to control";
  panelCommand(kStore);
  EXPECT_EQ(commands, std::vector<std::string>{"IW 7 'to control' 1"});
  char stored[SLOT_READ_BYTES];
  readSlot(1, stored);
  EXPECT_STREQ(stored, "");
  EXPECT_EQ(state().rxCount, 0);
}

// The panel's commands can be sent by another process while the driver waits in a send,
// as the main window's messages can: past the nesting bound Store and Lock are refused,
// nothing is written or sent, and the depth is as it was.
TEST_F(PanelTest, StoreAndLockPastTheNestingBoundAreRefused) {
  start("1");
  world().panelText(kSlotText) = "nested";
  for (int control : {kStore, kLock}) {
    SCOPED_TRACE(control);
    tolm.received.clear();
    state().nestingDepth = NESTING_BOUND;
    panelCommand(control);
    EXPECT_EQ(state().nestingDepth, NESTING_BOUND);
    state().nestingDepth = 0;
    char stored[SLOT_READ_BYTES];
    readSlot(1, stored);
    EXPECT_STREQ(stored, "");
    EXPECT_EQ(state().lockTable[0], 0);
    EXPECT_TRUE(revertives().empty());
  }
  // At depth 0 the same Store is made.
  panelCommand(kStore);
  char stored[SLOT_READ_BYTES];
  readSlot(1, stored);
  EXPECT_STREQ(stored, "nested");
}

TEST_F(PanelTest, LockButtonTogglesThroughTheDispatcherWithoutCounting) {
  start("1");
  panelCommand(kLock);
  EXPECT_EQ(state().lockTable[0], 1);
  EXPECT_EQ(text(kLock), "Locked");
  auto lockFile = readBytes((dataDir / "DEV_007.LCK").string());
  EXPECT_EQ(lockFile[0], 1);
  panelCommand(kLock);
  EXPECT_EQ(state().lockTable[0], 0);
  EXPECT_EQ(text(kLock), "Unlocked");
  EXPECT_EQ(state().rxCount, 0);
  auto traces = traceTexts();
  EXPECT_NE(std::find(traces.begin(), traces.end(), "IL 7 1 1 1"), traces.end());
  EXPECT_NE(std::find(traces.begin(), traces.end(), "IL 7 1 1 0"), traces.end());
}

TEST_F(PanelTest, LockDoesNothingWhileLocksAreDisabled) {
  start("0");
  panelCommand(kLock);
  EXPECT_EQ(state().lockTable[0], 0);
  EXPECT_EQ(text(kLock), "Disabled");
}

TEST_F(PanelTest, KeyboardToggleGatesStoreAndLockAndFocusesTheList) {
  struct Case {
    const char* locks;
    bool lockEnabled;
  } cases[] = {{"0", false}, {"1", true}};
  for (const auto& c : cases) {
    resetWorld();
    world().environment["CC_ROOT"] = root.string();
    world().environment["CC_SYSTEM"] = "studio1";
    tolm = FakeTolm{};
    start(c.locks);
    world().panelText(kSlotText) = "menu store";
    EXPECT_EQ(menu(kMenuStore), 0);
    EXPECT_EQ(menu(kMenuLock), 0);
    EXPECT_EQ(state().rxCount, 0) << "Store is ignored while the keyboard is off";
    EXPECT_EQ(state().lockTable[0], 0);

    world().focusedControl = 0;
    EXPECT_EQ(menu(kKeyboard), 0);
    EXPECT_TRUE(state().keyboardEnabled);
    EXPECT_TRUE(world().menuChecked[921]);
    for (int item : {931, 941, 951}) EXPECT_TRUE(world().menuEnabled[item]) << item;
    EXPECT_EQ(world().menuEnabled[961], c.lockEnabled);
    EXPECT_EQ(world().focusedControl, kSlotList);

    menu(kMenuStore);
    EXPECT_EQ(state().rxCount, 1);
    menu(kMenuLock);
    EXPECT_EQ(state().lockTable[0], c.lockEnabled ? 1 : 0);

    world().focusedControl = 0;
    menu(kKeyboard);
    EXPECT_FALSE(state().keyboardEnabled);
    EXPECT_FALSE(world().menuChecked[921]);
    for (int item : {931, 941, 951, 961}) EXPECT_FALSE(world().menuEnabled[item]) << item;
    EXPECT_EQ(world().focusedControl, kSlotList);
  }
}

TEST_F(PanelTest, MenuCommandsNeedTheWholeWParam) {
  start();
  EXPECT_EQ(menu(0x10385), 0);  // 901 with a notification code: not Exit
  EXPECT_EQ(world().quitRequests, 0);
  menu(kInfo);
  EXPECT_EQ(world().focusedControl, kSlotText);
  EXPECT_EQ(state().panelSlot, 1) << "Info only moves the focus";
  world().listSelections[kSlotList] = -1;
  menu(kSlot);
  EXPECT_EQ(world().focusedControl, kSlotList);
  EXPECT_EQ(world().listSelections[kSlotList], 0);
  EXPECT_EQ(menu(kExit), 0);
  EXPECT_EQ(world().quitRequests, 1);
}

TEST_F(PanelTest, AboutBoxShowsTheBuildAndTracesTheVersionAtEachOpening) {
  start();
  int revertivesDuringBox = 0;
  world().onAboutBox = [&] {
    // Commands keep flowing while the box is open.
    char command[] = "IW 7 'during about' 3";
    handleOwnMessage(MSG_COMMAND_TEXT, 0, reinterpret_cast<std::intptr_t>(command));
    revertivesDuringBox = static_cast<int>(revertives().size());
  };
  menu(kAbout);
  menu(kAbout);
  EXPECT_EQ(world().aboutBoxesShown, 2);
  const std::string version = "Version " PELLIX_TEST_VERSION " (c) Pellix";
  EXPECT_EQ(world().aboutTexts[2001], version);
  const std::string build = world().aboutTexts[2002];
  ASSERT_EQ(build.size(), 22u) << build;  // "Mmm dd yyyy - hh:mm:ss"
  EXPECT_EQ(build.substr(11, 3), " - ");
  EXPECT_EQ(build[16], ':');
  EXPECT_EQ(world().aboutTexts[2003], std::string("Build ") + PELLIX_BUILD_TEXT);
  auto traces = traceTexts();
  EXPECT_EQ(std::count(traces.begin(), traces.end(), version), 2);
  EXPECT_EQ(revertivesDuringBox, 2) << "one revertive per opening, while the box is open";
}

TEST_F(PanelTest, WritesToThePanelSlotRefreshItBeforeTheRevertive) {
  start();
  std::string shownAtRevertive;
  tolm.received.clear();
  world().removeWindow(tolm.window);
  state().tolmWindow = world().addWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    if (m == MSG_WM_COPYDATA) shownAtRevertive = text(kSlotText);
    return std::intptr_t{1};
  });
  receiveCommand("IW 7 'fresh' 1");
  EXPECT_EQ(shownAtRevertive, "fresh");
}

TEST_F(PanelTest, PanelMessagesPinItAndPassSystemCommandsOn) {
  start();
  panelMoved();
  EXPECT_EQ(world().panelPinned, 1);
  // The main window's default handling is where WM_SYSCOMMAND ends up; watch it arrive.
  std::size_t before = world().deliveries.size();
  panelSysCommand(0x1234F060, 77);
  ASSERT_EQ(world().deliveries.size(), before + 1);
  EXPECT_EQ(world().deliveries.back().message, 0x0112u);
  EXPECT_EQ(world().deliveries.back().wParam, 0xF060u);
  EXPECT_EQ(world().deliveries.back().lParam, 77);
}

}  // namespace
}  // namespace pellix::testing
