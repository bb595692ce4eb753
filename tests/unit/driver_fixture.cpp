// Shared fixture of the host unit tests.
#include "driver_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "driver/lifecycle.h"
#include "store/slot_files.h"

namespace pellix::testing {

// Gives the tests the windows and files the driver works with. A message sent through world()
// reaches the handler of a fake window, which records it and answers as the test has set; unpack()
// brings plain messages and copy-data envelopes into one form, so tests can search both alike.
// FakeTolm answers the driver's search and registration, and FakePeer exchanges envelopes with it.
// DriverTest gives each test a reset world and its own temporary folder. RunningDriverTest builds
// on that and needs start() before its other helpers that reach the driver or its slots.
Received unpack(const Delivery& d) {
  Received r;
  r.lParam = d.lParam;
  if (!d.copyData) {
    r.message = d.message;
    r.wParam = d.wParam;
    return r;
  }
  r.envelope = true;
  // The upper 16 bits carry the message and the lower 16 its wParam: 0x04010005 is message 0x0401
  // with wParam 5.
  r.message = d.dwData >> 16;
  r.wParam = d.dwData & 0xFFFFu;
  r.block = d.block;
  // The length search is bounded by the block, since a full block may have no closing zero.
  r.text.assign(d.block.data(), ::strnlen(d.block.data(), d.block.size()));
  return r;
}

// The handler captures this, so the object must stay at its address for as long as the window can
// receive messages.
void FakeTolm::install() {
  window = world().addWindow([this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    // The newest delivery is the one being handled. It is copied before any answer, because an
    // answer is itself a delivery.
    received.push_back(world().deliveries.back());
    switch (m) {
      case MSG_LOCATE_TOLM:
        // The answer goes to the window named in wParam and is sent before this handler returns.
        if (answersBroadcast) world().deliver(w, MSG_TOLM_HERE, window, 0);
        return std::intptr_t{0};
      case MSG_LOCATE_TOLM_FALLBACK:
        if (answersFallback) world().deliver(w, MSG_TOLM_HERE, window, 0);
        return std::intptr_t{0};
      case MSG_GET_REFERENCE: return std::intptr_t{reference};
      case MSG_TOLM_REGISTER: return registerResult;
      default: (void)l; return onMessage ? onMessage(received.back()) : std::intptr_t{0};
    }
  });
}

// Compares the unpacked number, so a message is found whether it came plain or inside an envelope.
std::vector<Received> FakeTolm::carrying(std::uint32_t message) const {
  std::vector<Received> found;
  for (const auto& d : received) {
    Received r = unpack(d);
    if (r.message == message) found.push_back(std::move(r));
  }
  return found;
}

void FakePeer::install() {
  window = world().addWindow([this](std::uint32_t, std::uintptr_t w, std::intptr_t) {
    Received r = unpack(world().deliveries.back());
    // Replies are kept apart and not answered; otherwise a reply would be met with another reply.
    if (r.envelope && r.message == MSG_COPYDATA_REPLY) {
      replies.push_back(std::move(r));
      return std::intptr_t{1};
    }
    received.push_back(r);
    // A callback set by the test takes precedence over the fixed answer.
    const std::intptr_t result = onMessage ? onMessage(r) : answer;
    if (!r.envelope) return result;
    if (repliesToEnvelopes) {
      // An envelope's result travels back in the lower 16 bits of a second envelope that repeats
      // the received block; a result of -1 arrives as 0xFFFF. The return value 1 below is the same
      // whether or not a reply is sent.
      const std::uint32_t dwData =
          (MSG_COPYDATA_REPLY << 16) | (static_cast<std::uint32_t>(result) & 0xFFFFu);
      platform::sendCopyData(w, window, dwData, r.block.data(),
                             static_cast<std::uint32_t>(r.block.size()));
    }
    return std::intptr_t{1};
  });
}

std::vector<Received> FakePeer::carrying(std::uint32_t message) const {
  std::vector<Received> found;
  for (const auto& r : received)
    if (r.message == message) found.push_back(r);
  return found;
}

// Sends a block of fixed size, filled with zeros behind the text. At most 512 bytes are copied, so
// 600 characters lose their last 88. Masking wParam keeps its upper bits out of the message
// number.
std::intptr_t FakePeer::sendText(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                                 const std::string& text) {
  std::vector<char> block(ENVELOPE_TEXT_BYTES, 0);
  std::memcpy(block.data(), text.data(), std::min<std::size_t>(text.size(), 512));
  return sendBlock(to, (message << 16) | (wParam & 0xFFFFu), block);
}

// Names this peer's window as the sender, so install() has to come first for replies to find their
// way back.
std::intptr_t FakePeer::sendBlock(WindowHandle to, std::uint32_t dwData,
                                  const std::vector<char>& block) {
  return platform::sendCopyData(to, window, dwData, block.data(),
                                static_cast<std::uint32_t>(block.size()));
}

std::intptr_t FakePeer::sendNumber(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                                   std::uint32_t number) {
  std::vector<char> block(ENVELOPE_NUMBER_BYTES, 0);
  // The number travels as eight hex digits in lower case with leading zeros: 255 becomes
  // "000000ff".
  std::snprintf(block.data(), block.size(), "%08lx", static_cast<unsigned long>(number));
  return sendBlock(to, (message << 16) | (wParam & 0xFFFFu), block);
}

// Lists the outer message numbers without unpacking, as count() does; carrying() is the one that
// looks into envelopes.
std::vector<std::uint32_t> FakeTolm::messageNumbers() const {
  std::vector<std::uint32_t> numbers;
  for (const auto& d : received) numbers.push_back(d.message);
  return numbers;
}

int FakeTolm::count(std::uint32_t message) const {
  int n = 0;
  for (const auto& d : received) n += d.message == message;
  return n;
}

void DriverTest::SetUp() {
  resetWorld();
  // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
  char pattern[] = "/tmp/pellix-unit-XXXXXX";
  root = ::mkdtemp(pattern);
  dataDir = root / "studio1" / "data";
  std::filesystem::create_directories(dataDir);
  std::filesystem::create_directories(root / "studio1" / "config" / "system");
  world().environment["CC_ROOT"] = root.string();
  world().environment["CC_SYSTEM"] = "studio1";
  // This is a key into the fake profiles, spelled with backslashes as the driver builds it, and
  // not a host file.
  iniPath = root.string() + "\\studio1\\config\\system\\dev_007.ini";
}

void DriverTest::TearDown() {
  // The slot files are closed before their folder goes. The error code overload keeps a failed
  // removal from throwing.
  closeSlotFiles();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

int DriverTest::runWithTail(const char* tail) { return runDriver(0, tail, 0); }

std::vector<std::string> DriverTest::traceTexts() const {
  std::vector<std::string> texts;
  for (const auto& line : world().debugLines) {
    // Only lines that begin with the five-character prefix count, and one closing newline is
    // dropped: "<ID>-ALL\n" gives "ALL".
    if (line.rfind("<ID>-", 0) != 0) continue;
    std::string text = line.substr(5);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

std::vector<unsigned char> DriverTest::readBytes(const std::string& hostFile) const {
  std::ifstream in(hostFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DriverTest::writeBytes(const std::string& hostFile,
                            const std::vector<unsigned char>& bytes) const {
  std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Order matters: the settings must be in the profile and the fake window in place before the
// driver starts as device 5. A failed ASSERT leaves only this function, not the calling test.
void RunningDriverTest::start(const std::vector<std::pair<std::string, std::string>>& settings) {
  const std::string ini = root.string() + "\\studio1\\config\\system\\dev_005.ini";
  for (const auto& [key, value] : settings)
    world().profiles[ini]["Device"].emplace_back(key, value);
  tolm.install();
  runWithTail("5");
  ASSERT_EQ(state().mode, MODE_TXRX);
  ASSERT_NE(state().primaryFile, FILE_ERROR);
  state().panelWindow = world().addPanelWindow();
  // Drops the texts recorded so far, so a test sees only those that follow.
  world().controlTexts.clear();
  world().controlTextHistory.clear();
}

std::intptr_t RunningDriverTest::deliver(std::uint32_t message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  return world().deliver(driver(), message, wParam, lParam);
}

std::vector<unsigned char> RunningDriverTest::fileBytes(const std::string& hostFile) {
  // Opened at the end so that tellg() gives the size; a file that cannot be opened gives an empty
  // result.
  std::ifstream in(hostFile, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The capitals matter on a host file system that tells case apart.
std::string RunningDriverTest::primaryPath() const { return (dataDir / "DEV_005.DAT").string(); }

std::string RunningDriverTest::slotText(int slot) {
  char buffer[SLOT_READ_BYTES];
  readSlot(slot, buffer);
  return buffer;
}

// Writes straight to the open primary file without sending the driver a message.
void RunningDriverTest::putSlot(int slot, const std::string& text) {
  writeSlotRecord(state().primaryFile, slot, text.c_str());
}

}  // namespace pellix::testing
