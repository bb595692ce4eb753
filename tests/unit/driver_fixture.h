// Shared fixture of the host unit tests: a fresh world and DriverState, a temporary
// CC_ROOT with its config\system and data folders, and a scripted Tolm.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "messaging/messages.h"
#include "test_platform.h"

namespace pellix::testing {

// A Tolm window in the world: answers the locates, the reference and the registration.
struct FakeTolm {
  bool answersBroadcast = true;
  bool answersFallback = true;
  std::int32_t reference = 1234;
  std::intptr_t registerResult = 0;
  WindowHandle window = 0;
  std::vector<Delivery> received;  // what reached Tolm, in order

  void install();
  std::vector<std::uint32_t> messageNumbers() const;
  int count(std::uint32_t message) const;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the whole process entry for `tail` (the message loop returns at once).
  int runWithTail(const char* tail);
  // The trace lines without their "<ID>-" prefix and line feed.
  std::vector<std::string> traceTexts() const;
  std::vector<unsigned char> readBytes(const std::string& hostFile) const;
  void writeBytes(const std::string& hostFile, const std::vector<unsigned char>& bytes) const;

  std::filesystem::path root;     // CC_ROOT
  std::filesystem::path dataDir;  // <root>/studio1/data
  std::string iniPath;            // the driver's INI path for device 7, as it builds it
  FakeTolm tolm;
};

}  // namespace pellix::testing
