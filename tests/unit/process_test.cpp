// The process frame: command line, start-up order, shutdown order and its guards.
#include <gtest/gtest.h>

#include "driver/shutdown.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"

namespace pellix::testing {
namespace {

TEST(CommandLine, TailSkipsTheProgramName) {
  struct Case {
    const char* commandLine;
    const char* tail;
  } cases[] = {
      {"pellix.exe 12", "12"},
      {"pellix.exe   \t 5 extra", "5 extra"},
      {"\"C:\\Program Files\\Pellix\\pellix.exe\" 5", "5"},
      {"\"C:\\Program Files\\pellix.exe\"5", "5"},
      {"\"unterminated name 5", ""},
      {"pellix.exe", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(commandLineTail(c.commandLine), c.tail) << c.commandLine;
}

class ProcessTest : public DriverTest {};

TEST_F(ProcessTest, DeviceNumberIsReadAsAtoiReadsIt) {
  struct Case {
    const char* tail;
    int device;
  } cases[] = {{"12", 12}, {"007", 7}, {"12abc", 12}, {"", 0}, {"abc", 0}, {"  -3", -3},
               {"+4", 4}, {"1234", 1234}, {"99999999999", 2147483647}};
  for (const auto& c : cases) {
    resetWorld();
    world().environment["CC_ROOT"] = root.string();
    world().environment["CC_SYSTEM"] = "studio1";
    world().registerClassSucceeds = false;  // stop right after the number is read
    EXPECT_EQ(runWithTail(c.tail), 0);
    EXPECT_EQ(state().deviceNumber, c.device) << c.tail;
  }
}

TEST_F(ProcessTest, StartUpRunsInOrderThenStartsTrelmoAndTheLoop) {
  tolm.install();
  EXPECT_EQ(runWithTail("7"), 0);
  EXPECT_EQ(traceTexts(), (std::vector<std::string>{
                              "ALL", "Trying to attach to Tolm", "Tolm handle 0x0100",
                              "Attempting to register device 7",
                              // loaded, then saved anew as locks are disabled
                              root.string() + "\\studio1\\data\\DEV_007.LCK",
                              root.string() + "\\studio1\\data\\DEV_007.LCK", "Creating Dialog",
                              "Can't create dialog box"}));
  ASSERT_EQ(world().infoHwndCalls.size(), 1u);
  EXPECT_EQ(world().infoHwndCalls[0], std::make_pair(7, state().mainWindow));
  EXPECT_EQ(world().programsStarted, std::vector<std::string>{"trelmo.exe"});
  EXPECT_TRUE(world().messageLoopRan);
  EXPECT_EQ(world().quitRequests, 0);
  EXPECT_EQ(state().mode, MODE_TXRX);
  EXPECT_TRUE(world().debugLines.back().rfind("<ID>-", 0) == 0) << "no trelmo notice";
}

TEST_F(ProcessTest, ClassOrWindowFailureEndsSilentlyWithZero) {
  for (bool classFails : {true, false}) {
    resetWorld();
    world().registerClassSucceeds = !classFails;
    world().createWindowSucceeds = false;
    EXPECT_EQ(runWithTail("7"), 0);
    EXPECT_TRUE(world().debugLines.empty());
    EXPECT_TRUE(world().messageBoxes.empty());
    EXPECT_TRUE(world().programsStarted.empty());
    EXPECT_FALSE(world().messageLoopRan);
  }
}

TEST_F(ProcessTest, MissingTrelmoWritesTheNoticeOnceAndRunsOn) {
  tolm.install();
  world().startProgramSucceeds = false;
  runWithTail("7");
  int notices = 0;
  for (const auto& line : world().debugLines) notices += line == TRELMO_MISSING_TEXT;
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(world().messageLoopRan);
}

TEST_F(ProcessTest, ResetSetsTheStartValuesAndTheMenu) {
  state().closing = true;
  state().externalDriver = {0x55, TRANSPORT_LIBRARY};
  state().externalControl.transport = TRANSPORT_COPYDATA;
  resetDriverState();
  EXPECT_FALSE(state().closing);
  EXPECT_EQ(state().traceEnabled, 1);
  EXPECT_EQ(state().externalDriver.window, 0u);
  EXPECT_EQ(state().externalDriver.transport, TRANSPORT_DIRECT);
  EXPECT_EQ(state().externalControl.transport, TRANSPORT_DIRECT);
  EXPECT_EQ(state().tolmTransport, TRANSPORT_COPYDATA);
  EXPECT_FALSE(world().menuChecked.at(921));
  for (int item : {931, 941, 951, 961}) EXPECT_FALSE(world().menuEnabled.at(item)) << item;
  EXPECT_EQ(world().menuBarDrawn, 1);
}

TEST_F(ProcessTest, ShutdownSendsInOrderAndRunsOnce) {
  tolm.install();
  runWithTail("7");
  std::vector<std::string> order;
  WindowHandle externalDriver = world().addWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    order.push_back("external " + std::to_string(m));
    // A close request arriving nested inside the shutdown's first send is ignored.
    mainWindowProc(state().mainWindow, MSG_CLOSE_DRIVER, 0, 0);
    return std::intptr_t{0};
  });
  state().externalDriver.window = externalDriver;
  WindowHandle control = world().addWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    order.push_back("control " + std::to_string(m));
    return std::intptr_t{0};
  });
  state().externalControl.window = control;
  std::size_t tolmBefore = tolm.received.size();

  EXPECT_EQ(mainWindowProc(state().mainWindow, MSG_WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(mainWindowProc(state().mainWindow, MSG_CLOSE_DRIVER, 0, 0), 0);

  EXPECT_EQ(order, std::vector<std::string>{"external 2175"});
  ASSERT_EQ(tolm.received.size(), tolmBefore + 1);
  const Delivery& deregister = tolm.received.back();
  EXPECT_EQ(deregister.message, MSG_TOLM_DEREGISTER);
  EXPECT_EQ(deregister.wParam, state().mainWindow);
  EXPECT_EQ(deregister.lParam, 0);
  EXPECT_EQ(world().quitRequests, 1);
  EXPECT_EQ(state().primaryFile, FILE_ERROR) << "data files closed";
  EXPECT_TRUE(state().closing);
}

TEST_F(ProcessTest, ShutdownDuringStartUpLetsTheRemainingStepsRun) {
  // No Tolm: the attach shows its box and shuts down; start-up still completes.
  runWithTail("7");
  ASSERT_EQ(world().messageBoxes.size(), 1u);
  EXPECT_EQ(world().quitRequests, 1);
  EXPECT_TRUE(std::filesystem::exists(dataDir / "DEV_007.DAT"));
  EXPECT_TRUE(std::filesystem::exists(dataDir / "DEV_007.LCK"));
  EXPECT_NE(state().primaryFile, FILE_ERROR) << "opened after the shutdown, as start-up goes on";
  auto texts = traceTexts();
  EXPECT_EQ(texts.back(), "Can't create dialog box");
  EXPECT_EQ(world().programsStarted.size(), 1u);
  EXPECT_TRUE(world().messageLoopRan);
}

TEST_F(ProcessTest, UnknownMessagesGetTheDefaultHandlingAndCreateDestroyReportTheWindow) {
  tolm.install();
  runWithTail("7");
  world().infoHwndCalls.clear();
  EXPECT_EQ(mainWindowProc(state().mainWindow, MSG_WM_DESTROY, 0, 0), 0);
  EXPECT_EQ(world().infoHwndCalls, (std::vector<std::pair<int, WindowHandle>>{{7, 0}}));
  tolm.reference = 99;
  EXPECT_EQ(mainWindowProc(state().mainWindow, MSG_GET_REFERENCE, 0, 0), 1234) << "fetched once";
  EXPECT_EQ(mainWindowProc(state().mainWindow, MSG_TOLM_HERE, 0x999, 0), 0);
  EXPECT_EQ(state().tolmWindow, 0x999u);
  EXPECT_EQ(mainWindowProc(state().mainWindow, MSG_TOLM_HERE, 0, 0), 0);
  EXPECT_EQ(state().tolmWindow, 0u);
}

}  // namespace
}  // namespace pellix::testing
