// Finding Tolm, registering, the start mode and its display.
#include <gtest/gtest.h>

#include "driver/lifecycle.h"
#include "driver_fixture.h"
#include "messaging/tolm_link.h"
#include "ui/trace.h"

namespace pellix::testing {
namespace {

// Runs the driver against a fake Tolm and checks how it finds Tolm, registers and takes its start
// mode, then how a mode is stored, shown and reported. A test first prepares the world (Tolm's
// answers, its window, the profile, further windows), then runWithTail starts the driver with the
// device number as its command tail. The driver looks for Tolm during that run, so what is
// prepared later has no part in it. The assertions read state() and what the fakes recorded. The
// Trace tests use no fixture and reset the world themselves.
class AttachTest : public DriverTest {
 protected:
  // Appends an entry and replaces none, so call it once per world, before runWithTail.
  void setStartupMode(const char* value) {
    world().profiles[iniPath]["Device"].emplace_back("StartupMode", value);
  }
  std::string title() { return world().titles[state().mainWindow]; }
};

TEST_F(AttachTest, AcceptedRegistrationSetsTxRxSilently) {
  tolm.install();
  runWithTail("7");
  // The list is exact: a start in TXRX sets the mode without sending MSG_TOLM_SET_MODE, unlike a
  // call of setMode.
  EXPECT_EQ(tolm.messageNumbers(),
            (std::vector<std::uint32_t>{MSG_LOCATE_TOLM, MSG_GET_REFERENCE, MSG_TOLM_REGISTER}));
  const Delivery& locate = tolm.received[0];
  EXPECT_EQ(locate.wParam, state().mainWindow);
  EXPECT_EQ(locate.lParam, 4);
  const Delivery& reg = tolm.received[2];
  EXPECT_EQ(reg.wParam, state().mainWindow);
  // 0x8007 is 0x8000 plus the device number 7 from the command tail.
  EXPECT_EQ(reg.lParam, 0x8007);
  EXPECT_EQ(state().tolmWindow, tolm.window);
  EXPECT_EQ(state().tolmReference, 1234);
  EXPECT_EQ(state().mode, MODE_TXRX);
  EXPECT_TRUE(world().messageBoxes.empty());
  EXPECT_EQ(world().quitRequests, 0);
}

TEST_F(AttachTest, FallbackIsSentToEachTopLevelWindowUntilTolmAnswers) {
  // Windows before and after Tolm: the one after must not be asked once Tolm answered.
  std::vector<std::uint32_t> firstSeen, lastSeen;
  // Returning 0 counts as no answer, so the search goes on to the next window.
  world().addWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    firstSeen.push_back(m);
    return std::intptr_t{0};
  });
  // Tolm still receives the broadcast but does not answer it, which forces the fallback; that is
  // why the fallback is received[1] below.
  tolm.answersBroadcast = false;
  tolm.install();
  world().addWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    lastSeen.push_back(m);
    return std::intptr_t{0};
  });
  runWithTail("7");
  EXPECT_EQ(firstSeen, (std::vector<std::uint32_t>{MSG_LOCATE_TOLM, MSG_LOCATE_TOLM_FALLBACK}));
  EXPECT_EQ(lastSeen, (std::vector<std::uint32_t>{MSG_LOCATE_TOLM}));
  EXPECT_EQ(tolm.received[1].message, MSG_LOCATE_TOLM_FALLBACK);
  EXPECT_EQ(tolm.received[1].lParam, 0);
  EXPECT_EQ(state().mode, MODE_TXRX);
}

TEST_F(AttachTest, TheWorldDropsPrivateBroadcastsAsWindowsDoes) {
  std::vector<std::uint32_t> seen;
  world().addWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    seen.push_back(m);
    return std::intptr_t{0};
  });
  // 2031 is 0x7EF, within the range 0x400 to 0x7FFF that is private to window classes; 0x3FF is
  // the last number below it. As such a broadcast reaches no window here, the fallback has to be
  // sent to the windows one by one.
  platform::broadcastMessage(MSG_LOCATE_TOLM_FALLBACK, 0, 0, 100);  // 2031: private range
  platform::broadcastMessage(0x3FF, 0, 0, 100);
  platform::broadcastMessage(MSG_LOCATE_TOLM, 0, 0, 100);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x3FF, MSG_LOCATE_TOLM}));
}

TEST_F(AttachTest, NoTolmShowsTheBoxAndShutsDownWithoutSendingToTolm) {
  tolm.answersBroadcast = tolm.answersFallback = false;
  tolm.install();
  // RXONLY is the start mode that sends a message to Tolm, so the exact message list below also
  // shows that the start mode was not applied.
  setStartupMode("RXONLY");
  runWithTail("7");
  ASSERT_EQ(world().messageBoxes.size(), 1u);
  EXPECT_EQ(world().messageBoxes[0].text, "Cannot find Orvik Interface V3Tolm or V4Tolm");
  EXPECT_EQ(world().messageBoxes[0].title, "! Error !");
  EXPECT_EQ(world().messageBoxes[0].owner, state().mainWindow);
  EXPECT_EQ(tolm.messageNumbers(),
            (std::vector<std::uint32_t>{MSG_LOCATE_TOLM, MSG_LOCATE_TOLM_FALLBACK}));
  EXPECT_EQ(world().quitRequests, 1);
  EXPECT_EQ(state().mode, MODE_NONE) << "no start mode after a missing Tolm";
}

TEST_F(AttachTest, RegistrationResultsAndTheStartMode) {
  // RXONLY is applied whatever the registration result, while TXRX takes effect only with result
  // 0: after result 2, RXONLY ends in MODE_RX_ONLY and TXRX stays at MODE_NONE. Results without a
  // text of their own, such as 7 and -1, are refused without a box.
  struct Case {
    std::intptr_t result;
    const char* startupMode;
    const char* box;  // nullptr: none
    int mode;
    std::vector<std::uint32_t> afterRegister;  // what Tolm receives after MSG_TOLM_REGISTER
  } cases[] = {
      {0, "TXRX", nullptr, MODE_TXRX, {}},
      {0, "RXONLY", nullptr, MODE_RX_ONLY, {MSG_TOLM_SET_MODE}},
      {1, "TXRX", "Request refused - ID supplied is invalid", MODE_NONE, {MSG_TOLM_DEREGISTER}},
      {2,
       "TXRX",
       "Request refused - A driver has already registered this Id",
       MODE_NONE,
       {MSG_TOLM_DEREGISTER}},
      {2,
       "RXONLY",
       "Request refused - A driver has already registered this Id",
       MODE_RX_ONLY,
       {MSG_TOLM_DEREGISTER, MSG_TOLM_SET_MODE}},
      {3,
       "TXRX",
       "Request refused - Tolm has not been enabled in Driver Mode",
       MODE_NONE,
       {MSG_TOLM_DEREGISTER}},
      {7, "TXRX", nullptr, MODE_NONE, {MSG_TOLM_DEREGISTER}},
      {-1, "TXRX", nullptr, MODE_NONE, {MSG_TOLM_DEREGISTER}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "result " << c.result << " " << c.startupMode);
    resetWorld();
    world().environment["CC_ROOT"] = root.string();
    world().environment["CC_SYSTEM"] = "studio1";
    // A fresh fake drops the messages received in the previous case; it must be in place before
    // its result is set and its window installed.
    tolm = FakeTolm{};
    tolm.registerResult = c.result;
    tolm.install();
    setStartupMode(c.startupMode);
    runWithTail("7");
    if (c.box) {
      ASSERT_EQ(world().messageBoxes.size(), 1u);
      EXPECT_EQ(world().messageBoxes[0].text, c.box);
      EXPECT_EQ(world().messageBoxes[0].title, "! Error !");
    } else {
      EXPECT_TRUE(world().messageBoxes.empty());
    }
    // A refusal asks to quit once, also when no box is shown.
    EXPECT_EQ(world().quitRequests, c.result == 0 ? 0 : 1);
    EXPECT_EQ(state().mode, c.mode);
    auto numbers = tolm.messageNumbers();
    // Skips locate, get reference and register, which come first whatever the result.
    std::vector<std::uint32_t> after(numbers.begin() + 3, numbers.end());
    EXPECT_EQ(after, c.afterRegister);
    if (!c.afterRegister.empty() && c.afterRegister.back() == MSG_TOLM_SET_MODE) {
      EXPECT_EQ(tolm.received.back().wParam, 1u);
      EXPECT_EQ(tolm.received.back().lParam, 7);
    }
  }
}

TEST_F(AttachTest, SetModeShowsStoresAndTellsTolm) {
  tolm.install();
  runWithTail("5");
  // The order of the cases matters: 5 is a query that keeps the stored mode, so it yields 3
  // because 3 was set just before. Values such as 4 and 0 are stored as they are and shown as
  // unknown.
  struct Case {
    int m;
    int stored;
    const char* title;
  } cases[] = {{1, 1, "ID_005 - RxOnly - V"},        {2, 2, "ID_005 - TXRX - V"},
               {3, 3, "ID_005 - TXRX - V"},          {5, 3, "ID_005 - TXRX - V"},
               {4, 4, "ID_005 - Unknown Mode! - V"}, {0, 0, "ID_005 - Unknown Mode! - V"}};
  for (const auto& c : cases) {
    EXPECT_EQ(setMode(c.m), c.stored) << c.m;
    EXPECT_EQ(state().mode, c.stored);
    EXPECT_EQ(title(), c.title + std::string(PELLIX_TEST_VERSION)) << c.m;
    EXPECT_EQ(tolm.received.back().message, MSG_TOLM_SET_MODE);
    // Tolm is told the value asked for, not the one stored: the query sends 5 while the mode stays
    // 3.
    EXPECT_EQ(tolm.received.back().wParam, static_cast<std::uintptr_t>(c.m));
    EXPECT_EQ(tolm.received.back().lParam, 5);
  }
}

TEST_F(AttachTest, ShowModeWritesThePanelFieldOnceThePanelExists) {
  tolm.install();
  // Must be set before the run, which is when the panel is created.
  world().panelCreationSucceeds = true;
  runWithTail("5");
  for (auto [m, text] : {std::pair{1, "Rx Only"}, {2, "Tx/Rx"}, {3, "Tx/Rx"}, {0, "Error!"}}) {
    showMode(m);
    EXPECT_EQ(world().panelText(1002), text) << m;
  }
  // Drops the writes of the loop above, so that a write made by the query would show.
  world().controlTextHistory.clear();
  showMode(5);
  EXPECT_TRUE(world().controlTextHistory.empty()) << "query changes nothing";
}

TEST(Trace, LinesAreFramedAndCutNeverOverflowed) {
  resetWorld();
  state().traceEnabled = 1;
  trace("");
  trace("Creating Dialog");
  trace(std::string(600, 'x'));
  state().traceEnabled = 2;  // only exactly 1 writes
  trace("silent");
  ASSERT_EQ(world().debugLines.size(), 3u);
  EXPECT_EQ(world().debugLines[0], "<ID>-\n");
  EXPECT_EQ(world().debugLines[1], "<ID>-Creating Dialog\n");
  // The 600 characters are cut to 525; with the five of <ID>- and the line end that makes 531.
  EXPECT_EQ(world().debugLines[2], "<ID>-" + std::string(525, 'x') + "\n");
  EXPECT_EQ(world().debugLines[2].size(), 531u);
}

// A traced text from outside (an IL command, a path) cannot end its line and write one of
// its own, nor reach the terminal's escape sequences: every control character is escaped,
// and a cut never splits an escape.
TEST(Trace, ControlCharactersOfATextAreEscapedOnItsOneLine) {
  resetWorld();
  state().traceEnabled = 1;
  // An escape counts with its full length towards the 525 characters: after 523 x the two of \n
  // just fit, after 522 x the four of \x01 would make 526 and are left out whole. Backslashes
  // already in the text are not doubled, so paths stay readable.
  struct Case {
    std::string text, line;
  } cases[] = {
      {"IL 5 1 1 1\n<ID>-forged 0005 1234", "IL 5 1 1 1\\n<ID>-forged 0005 1234"},
      {"a\rb\tc\x1b[2Jd\x7f", "a\\rb\\tc\\x1b[2Jd\\x7f"},
      {"C:\\cc\\studio1 ok", "C:\\cc\\studio1 ok"},
      {std::string(524, 'x') + "\n", std::string(524, 'x')},  // "\\n" would not fit whole
      {std::string(522, 'x') + "\x01", std::string(522, 'x')},
      {std::string(523, 'x') + "\n", std::string(523, 'x') + "\\n"},
  };
  for (const Case& c : cases) {
    world().debugLines.clear();
    trace(c.text);
    ASSERT_EQ(world().debugLines.size(), 1u);
    EXPECT_EQ(world().debugLines[0], "<ID>-" + c.line + "\n");
  }
}

}  // namespace
}  // namespace pellix::testing
