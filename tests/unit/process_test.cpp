// The process frame: command line, start-up order, shutdown order and its guards.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/command_line.h"
#include "driver/lifecycle.h"
#include "pellix_version.h"
#include "driver_fixture.h"
#include "messaging/main_window.h"
#include "store/slot_files.h"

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

class ProcessTest : public DriverTest {
 protected:
  // Neither the data folder nor the configuration folder got a file.
  bool noFileMade() const {
    return std::filesystem::is_empty(dataDir) &&
           std::filesystem::is_empty(root / "studio1" / "config" / "system");
  }
};

// Every start of a device that Tolm can be told of is made as before: a sign, leading
// zeros, numbers past 999 up to the last device, words after the number, and the empty
// tail (device 0).
TEST_F(ProcessTest, DeviceNumberIsReadFromTheFirstWord) {
  struct Case {
    const char* tail;
    int device;
  } cases[] = {{"12", 12},           {"007", 7},           {"", 0},
               {"  -0", 0},          {"+4", 4},            {"1234", 1234},
               {"5 extra words", 5}, {"6\t--version", 6}, {"32767", DEVICE_MAX}};
  for (const auto& c : cases) {
    resetWorld();
    world().environment["CC_ROOT"] = root.string();
    world().environment["CC_SYSTEM"] = "studio1";
    world().registerClassSucceeds = false;  // stop right after the number is read
    EXPECT_EQ(runWithTail(c.tail), 0);
    EXPECT_EQ(state().deviceNumber, c.device) << c.tail;
  }
}

// A tail that names no device starts nothing: no window, no Tolm, no file, no trelmo.exe.
// It gets the usage box (naming what was given) and its own exit code. A number past the
// last device, or below 0, is no device: its registration would name another device to
// Tolm (32775 would be device 7, -1 device 32767).
TEST_F(ProcessTest, TailThatNamesNoDeviceShowsTheUsageAndStartsNothing) {
  for (const char* tail : {"abc", "12abc", "5,6", "--help", "/?", "-", "+", "--versions",
                           "99999999999", "-2147483649", "--VERSION", "32768", "32775", "-1",
                           "-3", "2147483647", "-2147483648", "\"7\""}) {
    resetWorld();
    tolm.install();
    world().environment["CC_ROOT"] = root.string();
    world().environment["CC_SYSTEM"] = "studio1";
    EXPECT_EQ(runWithTail(tail), EXIT_USAGE) << tail;
    ASSERT_EQ(world().messageBoxes.size(), 1u) << tail;
    EXPECT_EQ(world().messageBoxes[0].title, USAGE_BOX_TITLE);
    EXPECT_EQ(world().messageBoxes[0].text, usageText(tail));
    EXPECT_NE(world().messageBoxes[0].text.find("Usage: pellix.exe DEVICE"), std::string::npos);
    EXPECT_EQ(state().mainWindow, 0u) << tail;
    EXPECT_TRUE(world().infoHwndCalls.empty()) << tail;
    EXPECT_TRUE(tolm.received.empty()) << tail;
    EXPECT_TRUE(world().programsStarted.empty()) << tail;
    EXPECT_FALSE(world().messageLoopRan) << tail;
    EXPECT_TRUE(world().consoleWrites.empty()) << tail;
    EXPECT_TRUE(noFileMade()) << tail;
  }
}

TEST_F(ProcessTest, UsageNamesALongTailCut) {
  const std::string tail(300, 'x');
  const std::string text = usageText(tail.c_str());
  EXPECT_NE(text.find("'" + std::string(40, 'x') + "...'"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(41, 'x')), std::string::npos) << text;
}

// --version writes the version and the build to the console and ends with 0, starting
// nothing; without any console it shows the same text in a box.
TEST_F(ProcessTest, VersionIsPrintedAndNothingStarts) {
  for (bool console : {true, false}) {
    for (const char* tail : {"--version", "  --version extra"}) {
      resetWorld();
      tolm.install();
      world().environment["CC_ROOT"] = root.string();
      world().consoleAvailable = console;
      EXPECT_EQ(runWithTail(tail), 0) << tail;
      const std::string report = versionReport();
      EXPECT_EQ(report, std::string("pellix ") + PELLIX_VERSION_TEXT + " (build " +
                            PELLIX_BUILD_TEXT + ")\n");
      if (console) {
        EXPECT_EQ(world().consoleWrites, std::vector<std::string>{report});
        EXPECT_TRUE(world().messageBoxes.empty());
      } else {
        ASSERT_EQ(world().messageBoxes.size(), 1u);
        EXPECT_EQ(world().messageBoxes[0].text, report);
      }
      EXPECT_EQ(state().mainWindow, 0u);
      EXPECT_TRUE(tolm.received.empty());
      EXPECT_TRUE(world().programsStarted.empty());
      EXPECT_FALSE(world().messageLoopRan);
      EXPECT_TRUE(noFileMade());
    }
  }
}

// A trelmo.exe that serves already is not started again: a second one would only end at
// its instance mutex. Nothing is said, as nothing is missing.
TEST_F(ProcessTest, ServingTrelmoIsNotStartedAgain) {
  tolm.install();
  world().companionServing = true;
  world().startProgramSucceeds = false;  // would write the notice if it were tried
  EXPECT_EQ(runWithTail("7"), 0);
  EXPECT_TRUE(world().programsStarted.empty());
  for (const auto& line : world().debugLines) EXPECT_NE(line, TRELMO_MISSING_TEXT);
  EXPECT_TRUE(world().messageLoopRan);
  EXPECT_EQ(state().mode, MODE_TXRX);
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
  // One record of the whole shutdown, in order: each step that hands control out (the
  // close request to the external driver, the deregistration, the quit request) notes
  // whether the lock change below is on disk yet and whether the data file is open.
  state().lockTable[99] = 1;  // in memory only: the shutdown must save it
  const auto lockFile = dataDir / "DEV_007.LCK";
  std::vector<std::string> order;
  auto note = [&](const std::string& step) {
    const bool saved = readBytes(lockFile.string()).at(99) == 1;
    const bool open = state().primaryFile != FILE_ERROR;
    order.push_back(step + (saved ? ", locks saved" : "") + (open ? ", files open" : ""));
  };
  tolm.onMessage = [&](const Delivery& d) {
    note("tolm " + std::to_string(d.message));
    return std::intptr_t{0};
  };
  world().onQuit = [&] { note("quit"); };
  WindowHandle externalDriver = world().addWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    note("external " + std::to_string(m));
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

  EXPECT_EQ(order, (std::vector<std::string>{"external 2175, files open",
                                             "tolm 2186, files open", "quit, locks saved"}));
  ASSERT_EQ(tolm.received.size(), tolmBefore + 1);
  const Delivery& deregister = tolm.received.back();
  EXPECT_EQ(deregister.message, MSG_TOLM_DEREGISTER);
  EXPECT_EQ(deregister.wParam, state().mainWindow);
  EXPECT_EQ(deregister.lParam, 0);
  EXPECT_EQ(world().quitRequests, 1);
  EXPECT_EQ(state().primaryFile, FILE_ERROR) << "data files closed";
  EXPECT_TRUE(state().closing);
}

// A start that fails for good ends with a code of its own, after its box; a close that
// comes first keeps its 0.
TEST_F(ProcessTest, StartThatFailsForGoodEndsWithItsCause) {
  struct Case {
    const char* name;
    bool tolm;
    std::intptr_t registerResult;
    bool dataFolder;
    int exitCode;
    std::size_t boxes;
  } cases[] = {
      {"served", true, TOLM_REGISTER_OK, true, EXIT_CLOSED, 0},
      {"no Tolm", false, 0, true, EXIT_TOLM_NOT_FOUND, 1},
      {"refused", true, TOLM_REGISTER_ALREADY_REGISTERED, true, EXIT_REGISTRATION_REFUSED, 1},
      {"refused, unknown answer", true, 9, true, EXIT_REGISTRATION_REFUSED, 0},
      {"no data file", true, TOLM_REGISTER_OK, false, EXIT_DATA_FILE_UNUSABLE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closeSlotFiles();
    resetWorld();
    state() = DriverState{};
    world().environment = {{"CC_ROOT", root.string()}, {"CC_SYSTEM", "studio1"}};
    std::filesystem::create_directories(dataDir);
    if (!c.dataFolder) std::filesystem::remove_all(dataDir);
    tolm = FakeTolm{};
    tolm.registerResult = c.registerResult;
    if (c.tolm) tolm.install();
    // The box is open while the registration stands: the deregistration comes after it.
    std::size_t deregistrationsAtBox = 99;
    world().onMessageBox = [&](const MessageBoxShown&) {
      deregistrationsAtBox = static_cast<std::size_t>(tolm.count(MSG_TOLM_DEREGISTER));
    };
    if (c.exitCode == EXIT_CLOSED)
      world().onMessageLoop = [] { mainWindowProc(state().mainWindow, MSG_CLOSE_DRIVER, 0, 0); };
    EXPECT_EQ(runWithTail("7"), c.exitCode);
    EXPECT_EQ(world().messageBoxes.size(), c.boxes);
    if (c.exitCode == EXIT_DATA_FILE_UNUSABLE) {
      EXPECT_EQ(deregistrationsAtBox, 0u) << "the box came after the deregistration";
      EXPECT_EQ(tolm.count(MSG_TOLM_DEREGISTER), 1);
    }
  }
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
  // From the system, a number the table does not handle gets the default handling and
  // its answer; WM_CLOSE is the table's own, and never destroys the window there.
  world().defaultProcCalls.clear();
  world().defaultProcResult = 77;
  EXPECT_EQ(world().deliver(state().mainWindow, 0x0401, 5, 6), 77);
  ASSERT_EQ(world().defaultProcCalls.size(), 1u);
  EXPECT_EQ(world().defaultProcCalls[0].message, 0x0401u);
  EXPECT_EQ(world().defaultProcCalls[0].wParam, 5u);
  EXPECT_EQ(world().defaultProcCalls[0].lParam, 6);
  EXPECT_EQ(world().deliver(state().mainWindow, MSG_WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(world().defaultProcCalls.size(), 1u) << "WM_CLOSE went to the default handling";
  EXPECT_TRUE(world().exists(state().mainWindow));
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
