// System tests of the secondary slot file named in the INI: the driver tells Tolm
// whether it could open it, creates it empty when its folder exists, and runs on
// either way.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness/driver_test.h"

namespace pellix::systest {
namespace {

struct SecondaryFolder {
  const char* name;
  bool exists;
  const char* statusStart;  // the status text up to the quoted file name
  const char* fileAfter;    // contentSummary of the secondary file
};

void PrintTo(const SecondaryFolder& folder, std::ostream* out) { *out << folder.name; }

class SecondaryFile : public DriverTest, public ::testing::WithParamInterface<SecondaryFolder> {};

TEST_P(SecondaryFile, IsReportedToTolmAndTheDriverRunsOn) {
  const std::string folder = joinPath(root.path(), "mirror");
  if (GetParam().exists) createFolder(folder);
  prepareIni({{"Device", "SecondaryDATFilePath", folder}});
  tolm->setOptions({.reference = 4321});
  startDriver();

  std::optional<TolmMessage> status;
  tolm->waitFor([&](const std::vector<TolmMessage>& all) {
    for (const auto& m : all)
      if (m.message == MSG_TOLM_STATUS_TEXT && m.text.find("secondary") != std::string::npos)
        status = m;
    return status.has_value();
  });
  ASSERT_TRUE(status) << "no status text; Tolm received " << describe(tolm->messages());
  EXPECT_EQ(status->text, GetParam().statusStart + folder + "\\DEV_007.DAT'");
  EXPECT_EQ(status->wParam, 0u);

  ASSERT_TRUE(waitForStartupDone());
  EXPECT_EQ(sendBounded(findDriverWindow(driver->processId()), MSG_GET_REFERENCE, 0, 0), 4321);
  EXPECT_EQ(contentSummary(joinPath(folder, "DEV_007.DAT")), GetParam().fileAfter);
}

INSTANTIATE_TEST_SUITE_P(
    , SecondaryFile,
    ::testing::Values(SecondaryFolder{"FolderExists", true,
                                      "Pellix 7 opening secondary data file '",
                                      "1048576 zero bytes"},
                      SecondaryFolder{"FolderMissing", false,
                                      "! Error - Pellix 7 unable to open secondary data file '",
                                      "missing"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::systest
