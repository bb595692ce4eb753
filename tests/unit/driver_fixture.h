// Shared fixture of the host unit tests: a fresh world and DriverState, a temporary
// CC_ROOT with its config\system and data folders, and a scripted Tolm.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver_state.h"
#include "messaging/messages.h"
#include "test_platform.h"

namespace pellix::testing {

// What reached a window, with a copy-data envelope unpacked: the message it carries, its
// 16-bit wParam and its text. A plain message keeps its own number, wParam and lParam.
struct Received {
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;  // as delivered
  bool envelope = false;
  std::string text;         // an envelope's bytes up to the first NUL
  std::vector<char> block;  // an envelope's bytes
};
Received unpack(const Delivery& delivery);

// A Tolm window in the world: answers the locates, the reference and the registration.
struct FakeTolm {
  bool answersBroadcast = true;
  bool answersFallback = true;
  std::int32_t reference = 1234;
  std::intptr_t registerResult = 0;
  WindowHandle window = 0;
  std::vector<Delivery> received;  // what reached Tolm, in order
  // Answers every other message when set (else 0); it may send to the driver meanwhile.
  std::function<std::intptr_t(const Delivery&)> onMessage;

  void install();
  std::vector<std::uint32_t> messageNumbers() const;
  int count(std::uint32_t message) const;
  // What reached Tolm as `message`, plainly or inside an envelope, in order.
  std::vector<Received> carrying(std::uint32_t message) const;
};

// Another process's window: an external driver, an external control, or any sender.
// It records what reaches it and answers as a receiver of the envelope protocol does:
// a request envelope gets a reply envelope back to its sender, with the low 16 bits of
// the answer and the request's block. It can also send envelopes to the driver.
struct FakePeer {
  std::intptr_t answer = 1;
  // Answers every request when set; it may send to the driver meanwhile.
  std::function<std::intptr_t(const Received&)> onMessage;
  bool repliesToEnvelopes = true;
  WindowHandle window = 0;
  std::vector<Received> received;  // requests and plain messages, in order
  std::vector<Received> replies;   // reply envelopes (MSG_COPYDATA_REPLY) that reached it

  void install();
  std::vector<Received> carrying(std::uint32_t message) const;
  // Sends as another process: a 513-byte text envelope (the text cut to 512), an
  // envelope of exactly the given bytes, or a number envelope ("%08lx", NUL, 7 zeros).
  // Each returns the receiver's WM_COPYDATA result.
  std::intptr_t sendText(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                         const std::string& text);
  std::intptr_t sendBlock(WindowHandle to, std::uint32_t dwData, const std::vector<char>& block);
  std::intptr_t sendNumber(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                           std::uint32_t number);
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

// A driver of device 5 started against the fake Tolm (reference 1234), with a panel
// window that records control texts but runs no panel logic.
class RunningDriverTest : public DriverTest {
 protected:
  // Writes the given INI keys of section Device, then runs the whole start-up.
  void start(const std::vector<std::pair<std::string, std::string>>& settings = {});
  WindowHandle driver() const { return state().mainWindow; }
  // A message to the main window as another process sends it (no pointer is honoured).
  std::intptr_t deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
  std::string primaryPath() const;                  // host path of DEV_005.DAT
  std::string slotText(int slot);                   // read through readSlot
  void putSlot(int slot, const std::string& text);  // written straight to the primary file
  // A whole file in one read (readBytes goes character by character: slow for 1 MB).
  static std::vector<unsigned char> fileBytes(const std::string& hostFile);
};

}  // namespace pellix::testing
