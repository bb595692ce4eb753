// Replies that another program forges. Windows does not tell a window who sent it a
// message, so a forger thread of the test process floods reply envelopes (2984) at the
// windows that wait for replies, while real requests run between real processes:
// - pellixctl's reply windows during `read` and `dump`: no line of its output may come from
//   a forged reply;
// - the driver, naming the external driver's window (peer-sim over envelopes), during
//   forwarded writes: the forged answer is always the opposite of the true one, and holds
//   the write's own text, yet neither an acceptance nor a refusal may turn round;
// - the interface library's delivery names (peer-sim over RARAZAD32.dll): a guesser that
//   takes the next names of the driver's process first, and marks every pending delivery it
//   finds handled, may not lose a write nor turn its answer round;
// - the asking windows of `pellixwatch status`, answered by a running watch.
// Each route is one table of cases, and each case must pass 0 of its N forged attempts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/cc_root.h"
#include "harness/driver_windows.h"
#include "harness/peer_test.h"
#include "harness/reliability_support.h"
#include "harness/slot_records.h"
#include "harness/tool_run.h"
#include "rarazad_wire.h"

namespace pellix::systest {
namespace {

constexpr int ATTEMPTS = 10;
constexpr char FORGED[] = "FORGED";

// A thread that calls `strike` over and over until it is stopped, counting the reply
// envelopes it delivered.
class Forger {
 public:
  explicit Forger(std::function<int()> strike)
      : thread_([this, strike] {
          while (!stop_) {
            delivered_ += strike();
            std::this_thread::yield();
          }
        }) {}
  ~Forger() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int delivered() const { return delivered_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> delivered_{0};
  std::thread thread_;
};

// Sends one reply envelope carrying `result` and `text` to `target`, claiming to come from
// `claimedSender`; 1 when the target took it.
int forgeReply(HWND target, HWND claimedSender, unsigned result, const std::string& text) {
  char block[ENVELOPE_TEXT_BYTES] = {};
  text.copy(block, sizeof block - 1);
  COPYDATASTRUCT data{(static_cast<ULONG_PTR>(MSG_COPYDATA_REPLY) << 16) | (result & 0xFFFF),
                      ENVELOPE_TEXT_BYTES, block};
  DWORD_PTR answer = 0;
  return SendMessageTimeoutA(target, WM_COPYDATA, reinterpret_cast<WPARAM>(claimedSender),
                             reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 200,
                             &answer) != 0
             ? 1
             : 0;
}

// Every message-only window of `windowClass`.
std::vector<HWND> messageOnlyWindows(const char* windowClass) {
  std::vector<HWND> found;
  for (HWND at = nullptr; (at = FindWindowExA(HWND_MESSAGE, at, windowClass, nullptr)) != nullptr;)
    found.push_back(at);
  return found;
}

class TrustForgedReplies : public PeerTest {
 protected:
  ToolResult ctl(const std::vector<std::string>& arguments) {
    return runTool("pellixctl.exe", arguments, root.path(), std::chrono::seconds(60));
  }
  // Slots 1-20 hold "Slot 1" to "Slot 20".
  bool startWithSlots() {
    std::vector<std::pair<int, std::string>> slots;
    for (int slot = 1; slot <= 20; ++slot) slots.emplace_back(slot, "Slot " + std::to_string(slot));
    writeFileBytes(root.datPath(DEVICE), slotFileWith(slots));
    return startDriverAndPanel();
  }
  // A forger at pellixctl's reply windows, claiming to be the driver.
  std::unique_ptr<Forger> forgeAtPellixctl(unsigned result) {
    const HWND driver = driverWindow();
    return std::make_unique<Forger>([driver, result] {
      int delivered = 0;
      for (HWND window : messageOnlyWindows("PellixCtlReplies"))
        delivered += forgeReply(window, driver, result, FORGED);
      return delivered;
    });
  }
  std::optional<LRESULT> mode() { return sendBounded(driverWindow(), MSG_GET_MODE, 0, 0); }
};

// pellixctl read, while the forger answers its every request first, with each result.
TEST_F(TrustForgedReplies, ReadPrintsOnlyWhatTheDriverAnswered) {
  ASSERT_TRUE(startWithSlots());
  for (unsigned result : {0u, 1u}) {
    SCOPED_TRACE("forged result " + std::to_string(result));
    auto forger = forgeAtPellixctl(result);
    int forgedPassed = 0, failed = 0;
    std::string report;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
      const int slot = 1 + attempt;
      const ToolResult read = ctl({"read", "7", std::to_string(slot)});
      if (read.out.find(FORGED) != std::string::npos) ++forgedPassed;
      if (read.exitCode != 0u || read.out != "Slot " + std::to_string(slot) + "\n") {
        ++failed;
        report += describe(read) + "\n";
      }
    }
    forger->stop();
    EXPECT_EQ(forgedPassed, 0) << report;
    EXPECT_EQ(failed, 0) << report;
    EXPECT_GT(forger->delivered(), 0) << "the forger never reached pellixctl";
  }
}

// pellixctl dump through the driver (no CC_ROOT here, so it reads no file itself).
TEST_F(TrustForgedReplies, DumpWritesNoLineThatCameFromAForgedReply) {
  ASSERT_TRUE(startWithSlots());
  auto forger = forgeAtPellixctl(0);
  int forgedLines = 0, wrongLines = 0, runs = 0;
  std::string report;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ToolResult dump = ctl({"dump", "7", "1", "20"});
    ++runs;
    EXPECT_EQ(dump.exitCode, 0u) << describe(dump);
    std::istringstream lines(dump.out);
    int slotLines = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      ++slotLines;
      const int slot = std::atoi(line.c_str());
      if (line.find(FORGED) != std::string::npos) ++forgedLines;
      if (line != std::to_string(slot) + "\tSlot " + std::to_string(slot)) {
        ++wrongLines;
        report += line + "\n";
      }
    }
    EXPECT_EQ(slotLines, 20) << describe(dump);
  }
  forger->stop();
  EXPECT_EQ(forgedLines, 0) << report;
  EXPECT_EQ(wrongLines, 0) << report;
  EXPECT_GT(forger->delivered(), 0) << "the forger never reached pellixctl";
}

// Writes forwarded to an external driver that accepts or refuses each, while the forger
// sends the driver the opposite answer in the external driver's name, with the write's text.
TEST_F(TrustForgedReplies, ForwardedWritesKeepTheExternalDriversAnswer) {
  struct Case {
    const char* transport;
    int answer;  // the external driver's answer to every write
  } cases[] = {{"copydata", 1}, {"copydata", 0}};
  prepareIni({{"Device", "GoRXOnlyOnExternalFail", "1"}});
  ASSERT_TRUE(startDriverAndPanel());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + " answering " + std::to_string(c.answer));
    PeerSimProcess* peer =
        startPeer({"--transport", c.transport, "--write-answer", std::to_string(c.answer)});
    ASSERT_TRUE(peer);
    const HWND driver = driverWindow();
    const HWND peerWindow = peer->window();
    // The forger knows the text of every write: the same for all of them.
    const std::string text = "same";
    Forger forger([driver, peerWindow, &c, &text] {
      return forgeReply(driver, peerWindow, c.answer == 0 ? 1 : 0, text);
    });
    ASSERT_TRUE(waitUntil([&] { return forger.delivered() > 0; }))
        << "the forger never reached the driver";
    int turned = 0;
    std::string report;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
      ASSERT_TRUE(sendBounded(driver, MSG_SET_MODE, 2, 0));
      const int slot = 100 + attempt;
      ASSERT_EQ(sendText("IW 7 '" + text + "' " + std::to_string(slot)), 1u);
      const auto now = mode();
      const LRESULT expected = c.answer == 0 ? 1 : 2;
      if (now != expected) {
        ++turned;
        report += "slot " + std::to_string(slot) + ": mode " +
                  (now ? std::to_string(*now) : std::string("?")) + "\n";
      }
    }
    forger.stop();
    EXPECT_EQ(turned, 0) << report << peer->describe();
    EXPECT_TRUE(peer->waitForLine("write slot=109 "));
    peer->terminate();
    peers.clear();
  }
}

// A guesser of the library's delivery names: today's were the sender's process id and a
// count from 1. It takes the driver's next names first and marks every pending delivery it
// finds under them handled with the opposite answer.
TEST_F(TrustForgedReplies, LibraryDeliveriesCannotBeTakenByAGuesserOfTheirNames) {
  struct Case {
    int answer;
  } cases[] = {{1}, {0}};
  prepareIni({{"Device", "GoRXOnlyOnExternalFail", "1"}});
  ASSERT_TRUE(startDriverAndPanel());
  const DWORD driverProcess = driver->processId();
  for (const Case& c : cases) {
    SCOPED_TRACE("answering " + std::to_string(c.answer));
    PeerSimProcess* peer =
        startPeer({"--transport", "library", "--write-answer", std::to_string(c.answer)});
    ASSERT_TRUE(peer);
    std::vector<HANDLE> taken;
    int marked = 0;
    auto guess = [&](unsigned long sequence) {
      char name[RARAZAD_NAME_BYTES];
      std::snprintf(name, sizeof name, RARAZAD_NAME_FORMAT,
                    static_cast<unsigned long>(driverProcess), sequence);
      HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          RARAZAD_MAPPING_BYTES, name);
      if (mapping == nullptr) return;
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        taken.push_back(mapping);
        return;
      }
      if (auto* header = static_cast<RarazadHeader*>(
              MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(RarazadHeader)))) {
        header->result = c.answer == 0 ? 1 : 0;
        header->state = RARAZAD_STATE_HANDLED;
        ++marked;
        UnmapViewOfFile(header);
      }
      CloseHandle(mapping);
    };
    for (unsigned long sequence = 1; sequence <= 2000; ++sequence) guess(sequence);

    int turned = 0, lost = 0;
    std::string report;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
      ASSERT_TRUE(sendBounded(driverWindow(), MSG_SET_MODE, 2, 0));
      const int slot = 200 + attempt;
      ASSERT_EQ(sendText("IW 7 'g' " + std::to_string(slot)), 1u);
      if (!peer->waitForLine("write slot=" + std::to_string(slot) + " ",
                             std::chrono::milliseconds(3000))) {
        ++lost;
        report += "slot " + std::to_string(slot) + " never reached the external driver\n";
      }
      const auto now = mode();
      if (now != (c.answer == 0 ? 1 : 2)) {
        ++turned;
        report += "slot " + std::to_string(slot) + ": mode " +
                  (now ? std::to_string(*now) : std::string("?")) + "\n";
      }
    }
    for (HANDLE mapping : taken) CloseHandle(mapping);
    EXPECT_EQ(lost, 0) << report;
    EXPECT_EQ(turned, 0) << report << peer->describe();
    peer->terminate();
    peers.clear();
  }
}

// `pellixwatch status` while the forger answers its asking window first, as a watch would:
// dwData the exit code, the block a text. A watch with one device, whose driver serves.
TEST(TrustForgedWatchAnswers, StatusPrintsOnlyTheWatchsAnswer) {
  CcRoot root;
  ScopedDriverEnvironment environment(root.path(), root.system());
  root.createStandardFolders();
  const std::string settings =
      "[Watch]\r\nDevices=7\r\nProbePeriodMs=200\r\nHangMs=4000\r\nStartAtOnce=1\r\n";
  writeFileBytes(joinPath(root.configDir(), "PELLIXWATCH.INI"),
                 Bytes(settings.begin(), settings.end()));
  ChildProcess tolm("tolm-sim.exe", {"--serve", "--timeout", "300"}, root.path());
  ASSERT_TRUE(tolm.waitForOut([](const std::string& out) { return out.rfind("ready", 0) == 0; }))
      << tolm.err();
  ChildProcess watch("pellixwatch.exe", {}, root.path());
  ASSERT_TRUE(watch.waitForOut([](const std::string& out) {
    return out.find("watching devices") != std::string::npos;
  })) << watch.out() << watch.err();
  const auto status = [&] {
    return runTool("pellixwatch.exe", {"status"}, root.path(), std::chrono::seconds(60));
  };
  ASSERT_TRUE(waitUntil([&] { return status().exitCode == 0u; }, std::chrono::seconds(90)))
      << describe(status());

  Forger forger([] {
    int delivered = 0;
    for (HWND window : messageOnlyWindows("PellixWatchAsker")) {
      char text[] = "FORGED\n";
      COPYDATASTRUCT data{1, sizeof text, text};
      DWORD_PTR answer = 0;
      delivered += SendMessageTimeoutA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                       SMTO_ABORTIFHUNG, 200, &answer) != 0;
    }
    return delivered;
  });
  int forgedPassed = 0, failed = 0;
  std::string report;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const ToolResult run = status();
    if (run.out.find(FORGED) != std::string::npos) ++forgedPassed;
    if (run.exitCode != 0u || run.out.find("device=7 ") == std::string::npos) {
      ++failed;
      report += describe(run) + "\n";
    }
  }
  forger.stop();
  EXPECT_EQ(forgedPassed, 0) << report;
  EXPECT_EQ(failed, 0) << report;
  EXPECT_GT(forger.delivered(), 0) << "the forger never reached an asking window";
  watch.terminate();
  tolm.terminate();
}

}  // namespace
}  // namespace pellix::systest
