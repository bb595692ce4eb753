// A control room on one machine: 32 drivers (devices 1 to 32) started at once against one
// tolm-sim. All register within a bounded wait; pellixctl list shows the 32; a write and a
// 16-slot poll of every device reach Tolm with the right device numbers; pellixctl close of
// each ends every process with exit code 0, and every device deregisters.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness/cc_root.h"
#include "harness/reliability_support.h"
#include "harness/tool_run.h"

namespace pellix::systest {
namespace {

constexpr int DEVICES = 32;
// Generous for 32 cold starts under Wine on a busy two-core machine; reached only on failure.
constexpr std::chrono::seconds START_LIMIT{150};

std::string revertive(int device, int slot, const std::string& text) {
  char line[96];
  std::snprintf(line, sizeof line, "\"IR %03d %03d '%s'\"", device, slot, text.c_str());
  return line;
}

// A console program's output with its line ends as LF.
std::string withoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST(ToolsManyDevices, ThirtyTwoDriversRegisterServeAndClose) {
  CcRoot root;
  root.createStandardFolders();
  ScopedDriverEnvironment environment(root.path(), root.system());
  ChildProcess tolm("tolm-sim.exe", {"--serve"}, root.path());
  ASSERT_TRUE(tolm.waitForOut([](const std::string& out) { return out.rfind("ready", 0) == 0; }))
      << tolm.err();

  std::vector<std::unique_ptr<ChildProcess>> drivers;
  for (int device = 1; device <= DEVICES; ++device)
    drivers.push_back(std::make_unique<ChildProcess>(
        "pellix.exe", std::vector<std::string>{std::to_string(device)}, root.path()));
  for (const auto& driver : drivers) ASSERT_TRUE(driver->started()) << driver->startError();
  const auto registered = [](const std::string& out, int device) {
    return out.find("register device=" + std::to_string(device) + " ") != std::string::npos;
  };
  ASSERT_TRUE(tolm.waitForOut(
      [&](const std::string& out) {
        for (int device = 1; device <= DEVICES; ++device)
          if (!registered(out, device)) return false;
        return true;
      },
      START_LIMIT))
      << tolm.out();
  EXPECT_EQ(countOf(withoutCr(tolm.out()), "-> 0\n"), std::size_t{DEVICES})
      << "every one accepted once";

  const ToolResult list = runTool("pellixctl.exe", {"list"}, root.path());
  EXPECT_EQ(list.exitCode, 0u) << describe(list);
  EXPECT_EQ(countOf(list.out, " table=ok state=serving\n"), std::size_t{DEVICES}) << list.out;
  for (int device = 1; device <= DEVICES; ++device)
    EXPECT_NE(list.out.find("device=" + std::to_string(device) + " title="), std::string::npos)
        << device;

  // One client run sends every device a write and a poll of slots 1-16.
  std::vector<std::string> commands = {"--timeout", "120"};
  for (int device = 1; device <= DEVICES; ++device) {
    const std::string dev = std::to_string(device);
    for (const std::string& text : {"IW " + dev + " 'dev " + dev + "' 1", "IP " + dev + " 1 16 0"})
      commands.insert(commands.end(), {"send", dev, text});
  }
  const ToolResult sent = runTool("tolm-sim.exe", commands, root.path(), std::chrono::seconds(120));
  EXPECT_EQ(sent.exitCode, 0u) << describe(sent);
  ASSERT_TRUE(tolm.waitForOut([&](const std::string& out) {
    return countOf(out, "revertive wparam=") == std::size_t{DEVICES} * 17;
  })) << tolm.out();
  const std::string heard = tolm.out();
  for (int device = 1; device <= DEVICES; ++device) {
    SCOPED_TRACE(device);
    const std::string text = "dev " + std::to_string(device);
    EXPECT_EQ(countOf(heard, revertive(device, 1, text)), 2u) << "the write and the poll";
    for (int slot = 2; slot <= 16; ++slot)
      EXPECT_EQ(countOf(heard, revertive(device, slot, "")), 1u) << slot;
  }

  for (int device = 1; device <= DEVICES; ++device) {
    SCOPED_TRACE(device);
    const ToolResult close =
        runTool("pellixctl.exe", {"close", std::to_string(device)}, root.path());
    EXPECT_EQ(close.exitCode, 0u) << describe(close);
    EXPECT_EQ(drivers[device - 1]->exitCode(), 0u) << "ended by the time close returned";
  }
  ASSERT_TRUE(tolm.waitForOut([](const std::string& out) {
    return countOf(out, "deregister ") == std::size_t{DEVICES};
  })) << tolm.out();
  const std::string all = withoutCr(tolm.out());
  for (int device = 1; device <= DEVICES; ++device)
    EXPECT_NE(all.find(" lparam=0 device=" + std::to_string(device) + "\n"), std::string::npos)
        << "no deregistration of device " << device;
}

}  // namespace
}  // namespace pellix::systest
