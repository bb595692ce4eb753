// System tests of an external control attached through peer-sim.exe: it intercepts the
// command texts (MSG_COMMAND_TEXT), which then neither change a slot nor count as received,
// while MSG_EXECUTE_COMMAND still executes, and it gets the revertive slot texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/peer_test.h"
#include "resources/resource_ids.h"

namespace pellix::systest {
namespace {

using PeerExternalControl = PeerTest;

TEST_F(PeerExternalControl, InterceptsCommandTextsButNotExecuteCommand) {
  ASSERT_TRUE(startDriverAndPanel());
  PeerSimProcess* control = startPeer({"--role", "control"});
  ASSERT_TRUE(control);
  const std::string rxBefore = panelText(IDC_RX_COUNT);

  EXPECT_EQ(sendText("IW 7 'ctl' 3"), 1u);
  EXPECT_TRUE(control->waitForLine("control-command \"IW 7 'ctl' 3\""));
  EXPECT_EQ(slotFileRecordText(3), "");
  EXPECT_EQ(panelText(IDC_RX_COUNT), rxBefore);
  EXPECT_TRUE(envelopesOf(*tolm, MSG_REVERTIVE).empty()) << describe(tolm->messages());

  EXPECT_EQ(sendText("IW 7 'ctl' 3", MSG_EXECUTE_COMMAND), 0u);
  EXPECT_EQ(slotFileRecordText(3), "ctl");
  EXPECT_EQ(panelText(IDC_RX_COUNT), "00000001") << "before: " << rxBefore;
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 003 'ctl'");
  EXPECT_TRUE(control->waitForLine("slot device=7 \"3,ctl\""));
  EXPECT_EQ(
      control->linesAfter("control-attached "),
      (std::vector<std::string>{"control-command \"IW 7 'ctl' 3\"", "slot device=7 \"3,ctl\""}));
}

}  // namespace
}  // namespace pellix::systest
