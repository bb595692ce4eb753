// System tests of pellixctl.exe, run as a separate process against a running driver:
// writing, reading and dumping slots (the dump's escaping included), the mode, locks and
// the close request; and its clean failures: exit 1 with a reason when no driver serves
// the device, exit 2 on a bad command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/slot_records.h"
#include "harness/tool_run.h"
#include "tools_dump_lines.h"

namespace pellix::systest {
namespace {

constexpr char PELLIXCTL[] = "pellixctl.exe";
constexpr int NO_DRIVER_DEVICE = 987;

class MessagingPellixctl : public DriverTest {
 protected:
  void SetUp() override {
    prepareIni({{"Device", "EnableLocks", "1"}});
    startDriver();
    ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
    window = findDriverWindow(driver->processId());
    ASSERT_TRUE(window) << "no driver window";
  }

  ToolResult ctl(const std::vector<std::string>& arguments) {
    return runTool(PELLIXCTL, arguments, root.path());
  }
  // Runs pellixctl and expects exit 0 and nothing on stderr; returns its stdout.
  std::string ok(const std::vector<std::string>& arguments) {
    const ToolResult result = ctl(arguments);
    EXPECT_EQ(result.exitCode, 0u) << describe(result);
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  HWND window = nullptr;
  ScopedDriverEnvironment environment{root.path(), root.system()};
};

TEST_F(MessagingPellixctl, WritesReadsAndDumpsSlots) {
  EXPECT_EQ(ok({"write", "7", "12", "Studio A"}), "");
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 012 'Studio A'");
  EXPECT_EQ(ok({"write", "7", "14", "C:\\path\\x y"}), "");
  // Bytes that pellixctl's command line cannot carry, written by an envelope.
  const std::string tricky = "a\\b\tc\x01\xE9\r\n~";
  EnvelopeClient client;
  ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 '" + tricky + "' 13"));

  EXPECT_EQ(ok({"read", "7", "12"}), "Studio A\n");
  EXPECT_EQ(ok({"read", "7", "13"}), tricky + "\n") << "read prints the bytes as they are";
  EXPECT_EQ(slotLinesOf(ok({"dump", "7", "11", "14"})),
            "11\t\n"
            "12\tStudio A\n"
            "13\ta\\\\b\\tc\\x01\\xe9\\r\\n~\n"
            "14\tC:\\\\path\\\\x y\n");
  EXPECT_EQ(readFileBytes(root.datPath(DEVICE)),
            slotFileWith({{12, "Studio A"}, {13, tricky}, {14, "C:\\path\\x y"}}));
}

TEST_F(MessagingPellixctl, AsksAndSetsTheMode) {
  EXPECT_EQ(ok({"mode", "7"}), "2\n");
  EXPECT_EQ(ok({"mode", "7", "1"}), "1\n");
  const auto told = tolm->messages(MSG_TOLM_SET_MODE);
  ASSERT_EQ(told.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(told[0].wParam, 1u);
  EXPECT_EQ(told[0].lParam, DEVICE);
  EXPECT_EQ(ok({"mode", "7"}), "1\n");
  // Receive only: a write reaches the file but sends Tolm no revertive.
  EXPECT_EQ(ok({"write", "7", "2", "quiet"}), "");
  EXPECT_EQ(ok({"read", "7", "2"}), "quiet\n");
  EXPECT_TRUE(envelopesOf(*tolm, MSG_REVERTIVE).empty()) << describe(tolm->messages());
}

TEST_F(MessagingPellixctl, LockKeepsWritesOutUntilUnlocked) {
  EXPECT_EQ(ok({"write", "7", "12", "Before"}), "");
  EXPECT_EQ(ok({"lock", "7", "11", "12", "1"}), "");
  auto locks = readFileBytes(root.lckPath(DEVICE));
  ASSERT_TRUE(locks && locks->size() == SLOTS_PER_FILE) << contentSummary(root.lckPath(DEVICE));
  EXPECT_EQ((*locks)[9], 0);
  EXPECT_EQ((*locks)[10], 1);
  EXPECT_EQ((*locks)[11], 1);
  EXPECT_EQ((*locks)[12], 0);

  // The driver refuses silently; pellixctl reads the slot back and says why.
  const ToolResult refused = ctl({"write", "7", "12", "Refused"});
  EXPECT_EQ(refused.exitCode, 1u) << describe(refused);
  EXPECT_EQ(refused.err, "pellixctl: slot 12 is locked\n");
  EXPECT_EQ(ok({"read", "7", "12"}), "Before\n");

  EXPECT_EQ(ok({"lock", "7", "12", "12", "0"}), "");
  EXPECT_EQ(ok({"write", "7", "12", "After"}), "");
  EXPECT_EQ(ok({"read", "7", "12"}), "After\n");
  locks = readFileBytes(root.lckPath(DEVICE));
  ASSERT_TRUE(locks && locks->size() == SLOTS_PER_FILE);
  EXPECT_EQ((*locks)[10], 1);
  EXPECT_EQ((*locks)[11], 0);
}

TEST_F(MessagingPellixctl, CloseEndsTheDriverAndLaterCommandsFindNone) {
  EXPECT_EQ(ok({"close", "7"}), "");
  EXPECT_EQ(waitForExitCode(), 0u);
  EXPECT_EQ(tolm->messages(MSG_TOLM_DEREGISTER).size(), 1u) << describe(tolm->messages());

  const ToolResult after = ctl({"read", "7", "1"});
  EXPECT_EQ(after.exitCode, 1u) << describe(after);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err, "pellixctl: no driver serves device 7\n");
}

TEST_F(MessagingPellixctl, QuoteInAWriteIsRefusedBeforeAnythingIsSent) {
  const std::size_t before = tolm->messages().size();
  const ToolResult result = ctl({"write", "7", "12", "it's"});
  EXPECT_EQ(result.exitCode, 2u) << describe(result);
  EXPECT_NE(result.err.find("single quote"), std::string::npos) << result.err;
  EXPECT_EQ(tolm->messages().size(), before) << describe(tolm->messages());
  EXPECT_EQ(readFileBytes(root.datPath(DEVICE)), slotFileWith({}));
}

// Without a driver: commands fail with exit 1 and say why; a bad command line gives exit 2
// before any driver is looked for; --help gives exit 0.
TEST(MessagingPellixctlCommandLine, ExitsWithItsCodeAndSaysWhy) {
  struct Case {
    std::vector<std::string> arguments;
    DWORD exitCode;
    std::string out;  // the start of stdout
    std::string err;  // a part of stderr
  };
  const std::string dev = std::to_string(NO_DRIVER_DEVICE);
  const std::string noDriver = "pellixctl: no driver serves device " + dev + "\n";
  const Case cases[] = {
      {{"write", dev, "1", "x"}, 1, "", noDriver},
      {{"read", dev, "1"}, 1, "", noDriver},
      {{"mode", dev, "2"}, 1, "", noDriver},
      {{"close", dev}, 1, "", noDriver},
      {{}, 2, "", "no command"},
      {{"frobnicate", dev}, 2, "", "unknown command 'frobnicate'"},
      {{"read", dev}, 2, "", "usage: pellixctl read DEV SLOT"},
      {{"read", "seven", "1"}, 2, "", "DEV must be a number"},
      {{"write", dev, "4097", "x"}, 2, "", "SLOT must be a number from 1 to 4096"},
      {{"write", dev, "1", "it's"}, 2, "", "single quote"},
      {{"write", dev, "1", std::string(256, 'x')}, 2, "", "at most 255"},
      {{"dump", dev, "5"}, 2, "", "both FIRST and LAST"},
      {{"dump", dev, "5", "4"}, 2, "", "LAST must be a number from 5 to 4096"},
      {{"mode", dev, "3"}, 2, "", "the mode must be a number from 1 to 2"},
      {{"lock", dev, "1", "2", "7"}, 2, "", "the lock value must be"},
      {{"--help"}, 0, "usage: pellixctl COMMAND", ""},
      {{"dump", "--help"}, 0, "usage: pellixctl dump DEV [FIRST LAST]", ""},
  };
  const CcRoot scratch;
  for (const Case& c : cases) {
    std::string name;
    for (const auto& word : c.arguments) name.append(1, '[').append(word, 0, 16).append(1, ']');
    SCOPED_TRACE(name);
    const ToolResult result = runTool(PELLIXCTL, c.arguments, scratch.path());
    EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
    EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << describe(result);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << describe(result);
  }
}

}  // namespace
}  // namespace pellix::systest
