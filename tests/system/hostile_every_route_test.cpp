// System test of every message number by every route that carries a number into the driver
// from another process: a number envelope, a text envelope of 513 bytes, and the interface
// library RARAZAD32.dll with a number and with a text. The number or text names a page planted
// in the driver's process. A number outside the driver's message table must be answered 0 and
// must never reach the default window procedure: there a block of the driver's would be written
// (WM_GETTEXT), read (WM_SETTEXT) or taken for a structure, and a planted number would be taken
// for an address, and WM_SYSCOMMAND with SC_CLOSE would close the window. Throughout, the
// driver stays up and answers, the planted page and the main window's title stay as they were,
// Tolm gets nothing, and no slot changes. (The library's receive entry refuses numbers below
// WM_USER itself; for those its two routes show that the refusal holds.)
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"
#include "messaging/messages.h"

namespace pellix::systest {
namespace {

// The numbers the driver's table handles on purpose: they act (close the driver, set the mode,
// attach peers, write slots, relay to Tolm) and are sent by every route in the reliability and
// messaging tests; 2984 is the reply envelope, which stores a reply and sends none. Every
// other number is sent here.
const std::set<unsigned> HANDLED = {1,    2,    16,   74,   273,   2032,  2074,  2119,
                                    2120, 2121, 2123, 2175, 2179,  2180,  2181,  2189,
                                    2190, 2723, 2724, 2725, 2726,  2727,  2731,  2732,
                                    2733, 2777, 2778, 2984, 49154, 49164, 49165, 49238};

// Every number below WM_USER (the system's own), the numbers the driver sends but does not
// handle, the edges of the ranges, and a fixed sample of the rest of the 16-bit range.
std::vector<unsigned> numbersToSend() {
  std::set<unsigned> numbers;
  for (unsigned n = 0; n < WM_USER; ++n) numbers.insert(n);
  for (unsigned n : {2031u,  2042u,  2122u,   2124u,   2184u,   2186u,   2187u,  2188u,
                     2191u,  2215u,  2722u,   2728u,   2729u,   2730u,   2776u,  2779u,
                     49153u, 0x400u, 0x7FFFu, 0x8000u, 0xBFFFu, 0xC000u, 0xFFFFu})
    numbers.insert(n);
  std::mt19937 random(20261216);
  while (numbers.size() < WM_USER + 23 + 64)
    numbers.insert(std::uniform_int_distribution<unsigned>(WM_USER, 0xFFFF)(random));
  std::vector<unsigned> chosen;
  for (unsigned n : numbers)
    if (!HANDLED.count(n)) chosen.push_back(n);
  return chosen;
}

// The driver of device 7 with a text in every slot, and a page planted in its process that
// holds a text of its own; the page's address is what every route carries.
class HostileEveryRoute : public DriverTest {
 protected:
  void SetUp() override {
    std::vector<std::string> texts;
    for (int slot = 1; slot <= SLOTS; ++slot) texts.push_back("slot-" + std::to_string(slot));
    image = slotImage(texts);
    writeFileBytes(root.datPath(DEVICE), image);
    startDriver();
    ASSERT_TRUE(waitForStartupDone());
    window = waitForDriverWindow(driver->processId());
    ASSERT_TRUE(window);
    // Answered once the start-up is over and the title shows the device and its mode.
    ASSERT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), MODE_TXRX);
    title = windowTitle(window);
    ASSERT_EQ(title.rfind("ID_007 - TXRX", 0), 0u) << title;
    std::string pageText = "planted page ";
    while (pageText.size() < PAGE_BYTES - 1) pageText += "0123456789abcdef";
    pageText.resize(PAGE_BYTES - 1);
    page.emplace(driver->processHandle(), pageText, PAGE_BYTES);
    ASSERT_TRUE(page->ok());
    pageImage = page->read(PAGE_BYTES);
    ASSERT_EQ(pageImage.size(), PAGE_BYTES);
  }

  // What must hold after every send: the planted page and the title unchanged. Damage is
  // undone at once, so that each fault is told of the send that did it.
  std::string damage() const {
    std::string found;
    if (page->read(PAGE_BYTES) != pageImage) {
      found = "the planted page changed";
      WriteProcessMemory(driver->processHandle(), reinterpret_cast<void*>(page->address()),
                         pageImage.data(), pageImage.size(), nullptr);
    }
    const std::string now = windowTitle(window);
    if (now != title) {
      if (!found.empty()) found += "; ";
      found += "the title changed to \"" + now.substr(0, 40) + "\"";
      SetWindowTextA(window, title.c_str());  // a plain WM_SETTEXT: the system's, honoured
    }
    return found;
  }

  static constexpr std::size_t PAGE_BYTES = 4096;
  Bytes image;
  HWND window = nullptr;
  std::string title;
  std::optional<RemoteMemory> page;
  std::string pageImage;
  RawEnvelopes envelopes;
};

// What is wrong with an answer that should be 0: "" when it is 0.
template <class Answer>
std::string notZero(const std::optional<Answer>& answer, const char* missing) {
  if (!answer) return missing;
  return *answer ? "answered " + std::to_string(*answer) : "";
}

TEST_F(HostileEveryRoute, NumbersOutsideTheTableAreAnsweredZeroAndTouchNothing) {
  const std::string address = page->hexAddress();
  std::string text = "hostile " + address + " ";
  text.resize(ENVELOPE_TEXT_BYTES - 1, 'T');
  const std::string sentBlock = text + '\0';

  std::vector<std::string> faults;
  for (unsigned n : numbersToSend()) {
    // The largest count a 16-bit wParam gives; for WM_SYSCOMMAND also SC_CLOSE, which the
    // default handling would turn into a close.
    std::vector<unsigned> wParams = {0xFFFF};
    if (n == WM_SYSCOMMAND) wParams.push_back(SC_CLOSE);
    for (unsigned w : wParams) {
      std::vector<std::string> found;
      const auto note = [&](const char* route, const std::string& what) {
        if (!what.empty()) found.push_back(std::string(route) + ": " + what);
      };
      const auto number = envelopes.sendNumber(window, n, w, address);
      note("number envelope",
           notZero(number ? std::optional(number->result) : std::nullopt, "no reply"));
      note("number envelope", damage());

      const auto echo = envelopes.sendText(window, n, w, text);
      note("text envelope", notZero(echo ? std::optional(echo->result) : std::nullopt, "no reply"));
      if (echo && echo->block != sentBlock) note("text envelope", "the block came back changed");
      note("text envelope", damage());

      const int message = static_cast<int>(n), wParam = static_cast<int>(w);
      note("library number",
           notZero(librarySend(window, message, wParam, static_cast<LPARAM>(page->address()), 0, 0),
                   "no library"));
      note("library number", damage());

      std::string buffer = text;
      note("library text",
           notZero(librarySend(window, message, wParam, reinterpret_cast<LPARAM>(buffer.data()), 1,
                               static_cast<int>(buffer.size()) + 1),
                   "no library"));
      if (buffer != text) note("library text", "the text came back changed");
      note("library text", damage());

      for (const std::string& f : found)
        faults.push_back("message " + std::to_string(n) + " wParam " + std::to_string(w) + ", " +
                         f);
    }
    // Once the driver is gone or damaged, the rest would only repeat it.
    if (!IsWindow(window) || faults.size() >= 20) break;
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults (the first 20 at most):\n"
                              << describe(faults);

  // Alive and serving: a harmless message is answered, a write lands and is reported.
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), MODE_TXRX);
  EXPECT_TRUE(envelopesOf(*tolm, MSG_REVERTIVE).empty()) << "Tolm got a revertive";
  EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == image) << "a slot changed";
  EXPECT_EQ(contentSummary(root.lckPath(DEVICE)), "4096 zero bytes");
  const auto write = envelopes.sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 'after' 4096");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->result, 1u);
  const auto revertives = envelopesOf(*tolm, MSG_REVERTIVE);
  ASSERT_EQ(revertives.size(), 1u);
  EXPECT_EQ(revertives[0].text, "IR 007 4096 'after'");
}

}  // namespace
}  // namespace pellix::systest
