// System tests of a driver whose program folder has no usable RARAZAD32.dll: it starts and
// serves its slots, the messages that need the library fail as failed calls do, and the
// failure is traced once. A RARAZAD32.dll in the current folder or on PATH is not taken
// instead; a file of that name without the library's entries is not used, also when its
// start-up code sends the driver a message that needs the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "driver/driver_state.h"
#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/slot_records.h"

namespace pellix::systest {
namespace {

// Ordinal 2 of RARAZAD32.dll: (target, message, wParam, lParam, text flag, text length).
using LibrarySend = int(__cdecl*)(HWND, int, int, LPARAM, int, int);
constexpr int TEXT = 1;
constexpr char LOAD_FAILURE[] = "Pellix cannot load RARAZAD32.dll";

// Where a RARAZAD32.dll lies when the driver is started from a folder of its own.
enum class Where { Nowhere, CurrentFolder, OnPath, StrayInProgramFolder };

// The driver started from a folder of its own, beside trelmolib.dll and trelmo.exe; this
// process sends through the real library, beside the test program.
class InterfaceLibraryTest : public DriverTest {
 protected:
  void SetUp() override {
    library = LoadLibraryA(joinPath(testProgramFolder(), "RARAZAD32.dll").c_str());
    ASSERT_TRUE(library) << "RARAZAD32.dll is not beside the test program";
    librarySend = reinterpret_cast<LibrarySend>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, MAKEINTRESOURCEA(2))));
    ASSERT_TRUE(librarySend) << "RARAZAD32.dll exports no ordinal 2";
  }
  void TearDown() override {
    DriverTest::TearDown();
    if (library) FreeLibrary(library);
  }

  void start(Where where) {
    programFolder = joinPath(root.path(), "program");
    createFolder(programFolder);
    for (const char* file : {"pellix.exe", "trelmolib.dll", "trelmo.exe"})
      ASSERT_TRUE(copyFile(testProgramFolder(), programFolder, file)) << file;
    const std::string elsewhere = joinPath(root.path(), "elsewhere");
    createFolder(elsewhere);
    switch (where) {
      case Where::Nowhere:
        break;
      case Where::CurrentFolder:  // the driver's current folder is the root
        ASSERT_TRUE(copyFile(testProgramFolder(), root.path(), "RARAZAD32.dll"));
        break;
      case Where::OnPath: {
        ASSERT_TRUE(copyFile(testProgramFolder(), elsewhere, "RARAZAD32.dll"));
        const char* path = std::getenv("PATH");
        extraEnvironment.emplace_back("PATH", elsewhere + ";" + (path ? path : ""));
        break;
      }
      case Where::StrayInProgramFolder:
        ASSERT_TRUE(
            copyFile(joinPath(testProgramFolder(), "stray"), programFolder, "RARAZAD32.dll"));
        break;
    }
    startDriver();
    ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
    window = findDriverWindow(driver->processId());
    ASSERT_TRUE(window) << "no driver window";
  }

  static bool copyFile(const std::string& from, const std::string& to, const char* file) {
    return CopyFileA(joinPath(from, file).c_str(), joinPath(to, file).c_str(), FALSE) != 0;
  }

  std::size_t loadFailures() const {
    const auto lines = driver->traceLines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
      return l.find(LOAD_FAILURE) != std::string::npos;
    }));
  }

  HMODULE library = nullptr;
  LibrarySend librarySend = nullptr;
  HWND window = nullptr;
  EnvelopeClient client;
};

struct Placement {
  const char* name;
  Where where;
};

void PrintTo(const Placement& c, std::ostream* out) { *out << c.name; }

class InterfaceLibraryAbsent : public InterfaceLibraryTest,
                               public ::testing::WithParamInterface<Placement> {};

TEST_P(InterfaceLibraryAbsent, DriverServesItsSlotsAndTracesTheFailureOnce) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam().where));
  // Two deliveries with nothing to unpack: the first loads the library. The driver answers
  // both, however the load went.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string delivery = "delivery ";
    delivery.append(std::to_string(attempt));
    SCOPED_TRACE(delivery);
    const auto answer = sendBounded(window, MSG_LIBRARY_DELIVERY, 0, 0);
    ASSERT_TRUE(answer) << "the driver did not answer a message that needs the library";
    EXPECT_EQ(*answer, 0);
  }
  EXPECT_EQ(loadFailures(), 1u) << describe(driver->traceLines());

  // A write through the library fails as a failed call, and is not made.
  char command[] = "IW 7 'Through the library' 9";
  EXPECT_EQ(librarySend(window, MSG_COMMAND_TEXT, 0, reinterpret_cast<LPARAM>(command), TEXT,
                        static_cast<int>(sizeof command)),
            0);
  EXPECT_EQ(loadFailures(), 1u) << "traced again";

  // Everything else is served: a write in an envelope reaches Tolm and the slot file.
  const auto reply = client.sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 'Studio' 12");
  ASSERT_TRUE(reply) << "no reply envelope";
  EXPECT_EQ(reply->result, 1u);
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 012 'Studio'");
  const auto file = readFileBytes(root.datPath(DEVICE));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, slotFileWith({{12, "Studio"}})) << contentSummary(root.datPath(DEVICE));
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), MODE_TXRX);
}

INSTANTIATE_TEST_SUITE_P(, InterfaceLibraryAbsent,
                         ::testing::Values(Placement{"Nowhere", Where::Nowhere},
                                           Placement{"InTheCurrentFolder", Where::CurrentFolder},
                                           Placement{"OnPath", Where::OnPath},
                                           Placement{"StrayWithoutItsEntries",
                                                     Where::StrayInProgramFolder}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stray library whose start-up code sends the driver a message while the driver loads it.
using InterfaceLibraryStray = InterfaceLibraryTest;

// The load comes with a text delivery, whose handling is given the receiver's own copy of
// the text. A message of the library's start-up is not that delivery: a command text in a
// plain message is not read (from another process its address would be no text of this
// one), so the write it names is not made.
TEST_F(InterfaceLibraryStray, MessageAtLoadIsNotTakenForTheDelivery) {
  extraEnvironment = {{"STRAY_LIBRARY_SENDS_AT_LOAD",
                       std::to_string(MSG_COMMAND_TEXT) + " :IW 7 'Not a delivery' 5"}};
  ASSERT_NO_FATAL_FAILURE(start(Where::StrayInProgramFolder));
  const auto answer = sendBounded(window, MSG_LIBRARY_DELIVERY, 0, LIBRARY_DELIVERY_TEXT | 1);
  ASSERT_TRUE(answer) << "the driver did not answer the delivery";
  EXPECT_EQ(*answer, 0);
  ASSERT_TRUE(driver->waitForTrace([](const std::string& l) {
    return l.find("stray RARAZAD32.dll: a message at load") != std::string::npos;
  })) << "the stray library sent nothing: nothing was proven";
  EXPECT_EQ(envelopesOf(*tolm, MSG_REVERTIVE).size(), 0u) << describe(tolm->messages());
  EXPECT_EQ(contentSummary(root.datPath(DEVICE)), "1048576 zero bytes");
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), MODE_TXRX);
  EXPECT_EQ(loadFailures(), 1u) << describe(driver->traceLines());
}

// The first use is a write passed on to an external driver over the library; the library's
// start-up sends the driver a delivery, which needs the library that is being loaded. The
// driver answers it as a failed call and goes on: the write's pass-on fails as a refusal
// does, and the driver goes receive-only, as GoRXOnlyOnExternalFail asks.
TEST_F(InterfaceLibraryStray, DeliveryAtLoadWhileAWriteWaitsForTheLibrary) {
  extraEnvironment = {{"STRAY_LIBRARY_SENDS_AT_LOAD", std::to_string(MSG_LIBRARY_DELIVERY) + " 0"}};
  ASSERT_NO_FATAL_FAILURE(start(Where::StrayInProgramFolder));
  ASSERT_TRUE(sendBounded(window, MSG_PEER_ATTACH_LIBRARY,
                          reinterpret_cast<WPARAM>(client.window()), DEVICE));
  const auto reply = client.sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 'Studio' 12");
  ASSERT_TRUE(reply) << "the driver did not answer the write";
  EXPECT_EQ(reply->result, 1u);
  EXPECT_TRUE(driver->waitForTrace([](const std::string& l) {
    return l.find("stray RARAZAD32.dll: a message at load") != std::string::npos;
  })) << "the stray library sent nothing: nothing was proven";
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), MODE_RX_ONLY);
  const auto modes = tolm->messages(MSG_TOLM_SET_MODE);
  ASSERT_FALSE(modes.empty()) << describe(tolm->messages());
  EXPECT_EQ(modes.back().wParam, static_cast<WPARAM>(MODE_RX_ONLY));
  EXPECT_EQ(loadFailures(), 1u) << describe(driver->traceLines());
}

}  // namespace
}  // namespace pellix::systest
