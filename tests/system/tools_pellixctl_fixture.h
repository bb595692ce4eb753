// The fixture of the pellixctl system tests that run the tool against one started driver
// (device 7 in a fresh CC_ROOT): start it, run pellixctl with a bounded wait, expect success,
// and write scratch input files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/reliability_support.h"
#include "harness/tool_run.h"

namespace pellix::systest {

constexpr char PELLIXCTL[] = "pellixctl.exe";

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class PellixctlFixture : public DriverTest {
 protected:
  void start() {
    startDriver();
    ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
  }
  ToolResult ctl(const std::vector<std::string>& arguments) {
    return runTool(PELLIXCTL, arguments, root.path(), std::chrono::seconds(60));
  }
  std::string ok(const std::vector<std::string>& arguments) {
    const ToolResult result = ctl(arguments);
    EXPECT_EQ(result.exitCode, 0u) << describe(result);
    return result.out;
  }
  std::string scratchFile(const std::string& name, const std::string& content) {
    const std::string path = joinPath(root.path(), name);
    writeFileBytes(path, bytesOf(content));
    return path;
  }
};

}  // namespace pellix::systest
