// System test of plain window messages from another process whose lParam would be a text
// or a buffer: 2120, 2121, 2123, 2189, 2726, 2727, 2731, 2777 and 2778. Such an lParam is
// not an address in the driver, so the driver must never follow it: it answers as usual
// (2189 with 1, the others with 0) and changes nothing.
//
// Under Wine a fault inside a window procedure called for another process may be swallowed,
// so a driver that survives lParam 1 proves little. The strong case is a pointer into the
// driver's own memory: the test places valid texts and a sentinel buffer there
// (RemoteMemory: VirtualAllocEx, WriteProcessMemory), so a driver that followed the pointer would
// act on them or overwrite the sentinel, and that shows in the files, at Tolm and in the page. The
// same address also arrives as a number where a number is all the sender can give: in a number
// envelope (cbData 16) and as a number through the interface library's send entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"
#include "harness/slot_records.h"

namespace pellix::systest {
namespace {

// The page placed in the driver: texts at fixed offsets, each NUL-terminated.
constexpr std::size_t PAGE_BYTES = 4096;
constexpr std::size_t WRITE_COMMAND = 0;  // "IW 7 'pwned' 3"
constexpr std::size_t NS_REQUEST = 256;   // with Tolm's reference: would set mode 1
constexpr std::size_t NS_REPLY = 512;     // would be relayed to Tolm
constexpr std::size_t SLOT_TEXT = 768;    // "pwned", for the slot writes
constexpr std::size_t SENTINEL = 1024;    // 300 x 'S', for the slot reads

std::string pageContent() {
  std::string page(PAGE_BYTES, '\0');
  const auto put = [&](std::size_t at, const std::string& text) {
    page.replace(at, text.size(), text);
  };
  put(WRITE_COMMAND, "IW 7 'pwned' 3");
  put(NS_REQUEST, "NS 7 4 'TXRX=1' a b c");
  put(NS_REPLY, "NS 007 004 'TXRX=1' pwned");
  put(SLOT_TEXT, "pwned");
  put(SENTINEL, std::string(300, 'S'));
  return page;
}

// "none", or where two byte strings first differ: "byte 768 of 4096 (4096 before)".
template <class A, class B>
std::string firstDifference(const A& now, const B& before) {
  std::size_t i = 0;
  while (i < now.size() && i < before.size() &&
         now[i] == static_cast<typename A::value_type>(before[i]))
    ++i;
  if (i == now.size() && i == before.size()) return "none";
  return "byte " + std::to_string(i) + " of " + std::to_string(now.size()) + " (" +
         std::to_string(before.size()) + " before)";
}

struct Hostile {
  UINT message;
  WPARAM wParam;       // slot 3 for the slot messages
  std::size_t offset;  // where the pointer case points in the page
  LRESULT answer;      // the usual answer
};

const Hostile kMessages[] = {
    {MSG_NS_REQUEST, 0, NS_REQUEST, 0},       {MSG_NS_REQUEST_RELAY, 0, NS_REQUEST, 0},
    {MSG_NS_REPLY, 0, NS_REPLY, 0},           {MSG_COMMAND_TEXT, 0, WRITE_COMMAND, 1},
    {MSG_SLOT_WRITE, 3, SLOT_TEXT, 0},        {MSG_SLOT_READ, 3, SENTINEL, 0},
    {MSG_SLOT_WRITE_SILENT, 3, SLOT_TEXT, 0}, {MSG_EXECUTE_COMMAND, 0, WRITE_COMMAND, 0},
    {MSG_SLOT_READ_IN_RANGE, 3, SENTINEL, 0},
};

// Ordinal 2 of RARAZAD32.dll: (target, message, wParam, lParam, text flag, text length).
using LibrarySend = int(__cdecl*)(HWND, int, int, LPARAM, int, int);

class MessagingHostile : public DriverTest {
 protected:
  void TearDown() override {
    page.reset();  // while the driver's process handle is open
    DriverTest::TearDown();
    if (library) FreeLibrary(library);
  }

  std::optional<RemoteMemory> page;
  HMODULE library = nullptr;
};

TEST_F(MessagingHostile, TextAndBufferMessagesFromAnotherProcessAreAnsweredAndNeverFollowed) {
  // Slot 3 holds a text, so a followed slot read would overwrite the sentinel with it.
  writeFileBytes(root.datPath(DEVICE), slotFileWith({{3, "secret"}}));
  startDriver();
  ASSERT_TRUE(waitForStartupDone()) << "the start never reached the panel";
  const HWND window = findDriverWindow(driver->processId());
  ASSERT_TRUE(window) << "no driver window";

  const std::string content = pageContent();
  page.emplace(driver->processHandle(), content, PAGE_BYTES);
  ASSERT_TRUE(page->ok()) << "the page could not be placed in the driver";
  ASSERT_EQ(page->read(PAGE_BYTES), content) << "the page cannot be read back";

  const auto slotFile = readFileBytes(root.datPath(DEVICE));
  const auto lockFile = readFileBytes(root.lckPath(DEVICE));
  ASSERT_TRUE(slotFile && lockFile);
  const std::size_t tolmBefore = tolm->messages().size();
  const auto base = static_cast<LPARAM>(page->address());

  library = LoadLibraryA("RARAZAD32.dll");
  ASSERT_TRUE(library) << "RARAZAD32.dll is not beside the test program";
  const auto librarySend = reinterpret_cast<LibrarySend>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, MAKEINTRESOURCEA(2))));
  ASSERT_TRUE(librarySend);
  ASSERT_EQ(static_cast<std::uint64_t>(base) >> 32, 0u) << "the page must lie below 4 GB, so "
                                                           "that a 32-bit number can name it";
  EnvelopeClient client;

  for (const Hostile& h : kMessages) {
    const std::string name = "message " + std::to_string(h.message);
    const LPARAM address = base + static_cast<LPARAM>(h.offset);
    for (const LPARAM lParam : {LPARAM{0}, LPARAM{1}, LPARAM{0x7FFF0000}, address}) {
      SCOPED_TRACE(name + ", direct, lParam " + std::to_string(lParam));
      EXPECT_EQ(sendBounded(window, h.message, h.wParam, lParam), h.answer);
    }
    {
      SCOPED_TRACE(name + ", the address in a number envelope");
      const auto reply = client.sendNumber(window, h.message, static_cast<unsigned>(h.wParam),
                                           static_cast<std::uint32_t>(address));
      ASSERT_TRUE(reply) << "no reply envelope";
      EXPECT_EQ(reply->result, static_cast<unsigned>(h.answer));
    }
    {
      SCOPED_TRACE(name + ", the address as a number through the library");
      EXPECT_EQ(librarySend(window, static_cast<int>(h.message), static_cast<int>(h.wParam),
                            address, 0, 0),
                h.answer);
    }
  }

  EXPECT_FALSE(driver->exited());
  EXPECT_EQ(sendBounded(window, MSG_GET_MODE, 0, 0), 2) << "the mode changed, or no answer";
  EXPECT_EQ(firstDifference(page->read(PAGE_BYTES), content), "none")
      << "the driver wrote into the page";
  EXPECT_EQ(firstDifference(readFileBytes(root.datPath(DEVICE)).value_or(Bytes{}), *slotFile),
            "none")
      << "the slot file changed";
  EXPECT_EQ(firstDifference(readFileBytes(root.lckPath(DEVICE)).value_or(Bytes{}), *lockFile),
            "none")
      << "the lock file changed";
  const auto all = tolm->messages();
  EXPECT_EQ(all.size(), tolmBefore)
      << "Tolm received "
      << describe(std::vector<TolmMessage>(all.begin() + tolmBefore, all.end()));
}

}  // namespace
}  // namespace pellix::systest
