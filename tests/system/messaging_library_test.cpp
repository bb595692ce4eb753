// System test of the interface library's way in: this process calls RARAZAD32.dll's send
// entry (ordinal 2) with the driver's window as target, the library delivers message 2074
// into the driver, and the driver's receive entry hands the message on. A command takes
// effect, and a slot read brings the slot's text back into a buffer offered for the answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"

namespace pellix::systest {
namespace {

// Ordinal 2: (target, message, wParam, lParam, text flag, text length) -> the result.
using LibrarySend = int(__cdecl*)(HWND, int, int, LPARAM, int, int);
// Text flags: a text that is only delivered, and one whose buffer takes the answer.
constexpr int TEXT = 1;
constexpr int TEXT_ANSWERED = 2;

class MessagingLibrary : public DriverTest {
 protected:
  void SetUp() override {
    library = LoadLibraryA("RARAZAD32.dll");
    ASSERT_TRUE(library) << "RARAZAD32.dll is not beside the test program";
    // Through the generic function type, which the compiler accepts without a warning.
    librarySend = reinterpret_cast<LibrarySend>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, MAKEINTRESOURCEA(2))));
    ASSERT_TRUE(librarySend) << "RARAZAD32.dll exports no ordinal 2";
    startDriver();
    ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
    window = findDriverWindow(driver->processId());
    ASSERT_TRUE(window) << "no driver window";
  }
  void TearDown() override {
    DriverTest::TearDown();
    if (library) FreeLibrary(library);
  }

  // A text message through the library; `buffer` is sent and, for TEXT_ANSWERED, takes the
  // answered text.
  template <std::size_t N>
  int sendText(int message, int wParam, char (&buffer)[N], int textFlag = TEXT) {
    return librarySend(window, message, wParam, reinterpret_cast<LPARAM>(buffer), textFlag,
                       static_cast<int>(N));
  }

  HMODULE library = nullptr;
  LibrarySend librarySend = nullptr;
  HWND window = nullptr;
};

TEST_F(MessagingLibrary, CommandTakesEffectAndSlotReadsComeBackToTheCaller) {
  char command[] = "IW 7 'Via the library' 9";
  EXPECT_EQ(sendText(MSG_COMMAND_TEXT, 0, command), 1);
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u) << describe(tolm->messages());
  EXPECT_EQ(revertives[0].text, "IR 007 009 'Via the library'");
  EXPECT_EQ(revertives[0].envelopeWParam, 0u);

  char slot[300] = "";  // more than the 257 bytes that a slot read needs
  EXPECT_EQ(sendText(MSG_SLOT_READ, 9, slot, TEXT_ANSWERED), 0);
  EXPECT_STREQ(slot, "Via the library");

  char outside[300] = "untouched";
  EXPECT_EQ(sendText(MSG_SLOT_READ_IN_RANGE, 5000, outside, TEXT_ANSWERED), 0);
  EXPECT_STREQ(outside, "untouched");
}

}  // namespace
}  // namespace pellix::systest
