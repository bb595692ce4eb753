// System tests of an external control attached through peer-sim.exe: it intercepts the
// command texts (MSG_COMMAND_TEXT), which then neither change a slot nor count as received,
// while MSG_EXECUTE_COMMAND still executes, and it gets the revertive slot texts; its
// --record file holds the same lines behind time stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "harness/peer_test.h"
#include "resources/resource_ids.h"

namespace pellix::systest {
namespace {

using PeerExternalControl = PeerTest;

// The same text is sent twice with only the message differing, so a different outcome can come
// only from the route the message takes.
TEST_F(PeerExternalControl, InterceptsCommandTextsButNotExecuteCommand) {
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* control = startPeer({"--role", "control"});
  ASSERT_TRUE(control);
  const std::string rxBefore = panelText(IDC_RX_COUNT);

  // The answer is 1 also when the driver carries out a text itself, so only the checks below show
  // the interception.
  EXPECT_EQ(sendText("IW 7 'ctl' 3"), 1u);
  EXPECT_TRUE(control->waitForLine("control-command \"IW 7 'ctl' 3\""));
  EXPECT_EQ(slotFileRecordText(3), "");
  EXPECT_EQ(panelText(IDC_RX_COUNT), rxBefore);
  EXPECT_TRUE(envelopesOf(*tolm, MSG_REVERTIVE).empty()) << describe(tolm->messages());

  // Here the answer is 0 although the command is executed.
  EXPECT_EQ(sendText("IW 7 'ctl' 3", MSG_EXECUTE_COMMAND), 0u);
  EXPECT_EQ(slotFileRecordText(3), "ctl");
  EXPECT_EQ(panelText(IDC_RX_COUNT), "00000001") << "before: " << rxBefore;
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 003 'ctl'");
  EXPECT_TRUE(control->waitForLine("slot device=7 \"3,ctl\""));
  // The whole list is compared, in order: a second control-command line would mean that the
  // executed command had been offered to the control too.
  EXPECT_EQ(
      control->linesAfter("control-attached "),
      (std::vector<std::string>{"control-command \"IW 7 'ctl' 3\"", "slot device=7 \"3,ctl\""}));
}

TEST_F(PeerExternalControl, RecordsEveryLineItPrintsTimeStamped) {
  ASSERT_TRUE(startDriverAndPanel());
  const std::string record = joinPath(root.path(), "control.rec");
  PeerSimProcess* control = startPeer({"--role", "control", "--record", record});
  ASSERT_TRUE(control);
  EXPECT_EQ(sendText("IW 7 'a \\ \"b\"' 3"), 1u);
  ASSERT_TRUE(control->waitForLine("control-command "));
  // The peer must have exited before the two outputs are compared, so that both include its exit
  // line.
  PostMessageA(control->window(), WM_CLOSE, 0, 0);
  ASSERT_EQ(control->waitForExit(), 0u) << control->describe();

  const std::vector<std::string> printed = control->lines();
  const std::vector<std::string> recorded = readFileLines(record);
  ASSERT_EQ(recorded.size(), printed.size())
      << readFileText(record).value_or("") << control->describe();
  // 24 characters: 10 for the date, a blank, 12 for the time with milliseconds, and a blank.
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    // Stops before substr(24), which throws on a line shorter than the stamp.
    ASSERT_GT(recorded[i].size(), 24u) << recorded[i];
    EXPECT_TRUE(std::regex_match(recorded[i].substr(0, 24), stamp)) << recorded[i];
    EXPECT_EQ(recorded[i].substr(24), printed[i]);
  }
  EXPECT_NE(
      std::find(printed.begin(), printed.end(), "control-command \"IW 7 'a \\\\ \\\"b\\\"' 3\""),
      printed.end());
  EXPECT_EQ(printed.back(), "exit reason=closed code=0");
}

}  // namespace
}  // namespace pellix::systest
