// RARAZAD32.dll between two real processes: this test process sends through the send entry
// (imported by ordinal) to companion-peer.exe, whose window hands 2074 to the receive entry.
// Hostile deliveries are crafted here by hand, in the layout of rarazad_wire.h.
#include "rarazad32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "messaging/messages.h"
#include "peer_messages.h"
#include "rarazad_wire.h"

using namespace companion_test;

namespace {

class RarazadPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string title = uniqueTitle("rarazad-peer");
    ASSERT_TRUE(peer_.start("companion-peer.exe", "receive " + title));
    peerWindow_ = waitForWindow(PEER_WINDOW_CLASS, title);
    ASSERT_NE(peerWindow_, nullptr) << "the peer's window did not appear";
  }
  void TearDown() override {
    if (peerWindow_ != nullptr) PostMessageA(peerWindow_, WM_CLOSE, 0, 0);
    peer_.waitForExit();
  }
  // A direct message to the peer, bounded; 0 when it did not answer.
  LRESULT sendDirect(UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(peerWindow_, message, wParam, lParam, SMTO_NORMAL, WAIT_LIMIT_MS, &result);
    return static_cast<LRESULT>(result);
  }

  ChildProcess peer_;
  HWND peerWindow_ = nullptr;
};

// --- Sending through the library -----------------------------------------------------------

struct SendCase {
  const char* name;
  UINT message;
  int wParam;
  std::string text;  // the caller's buffer holds it, then its NUL
  int textFlag;
  LPARAM number;
  int textLength;  // the caller's buffer room handed to the send entry
  int result;
  std::string answer;  // the caller's text afterwards
};

void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }

const std::string kLong(2000, 'a');

constexpr int kText = RARAZAD_TEXT;
constexpr int kAnswered = RARAZAD_TEXT_ANSWERED;

const SendCase kSendCases[] = {
    {"TextIsAnsweredInPlace", PEER_UPPERCASE, 0, "hello 'studio'", kAnswered, 0, 15, 14,
     "HELLO 'STUDIO'"},
    {"AnswerFillsReadBuffer", PEER_FILL, 12, "", kAnswered, 0, 257, 257, std::string(256, 'x')},
    {"AnswerIsCutToTheBuffer", PEER_FILL, 12, "", kAnswered, 0, 10, 257, std::string(9, 'x')},
    {"TextIsCutToItsLength", PEER_LENGTH, 0, "abcdefgh", kAnswered, 0, 5, 4, "abcdefgh"},
    {"EmptiedTextComesBackEmpty", PEER_CLEAR, 0, "something", kAnswered, 0, 10, 1, ""},
    {"TextIsCutToTheTextArea", PEER_LENGTH, 0, kLong, kAnswered, 0, 2001, RARAZAD_TEXT_BYTES - 1,
     kLong},
    // A plain text is only delivered: what the receiver does to its copy stays there, as the
    // driver passes its own texts (the command it dispatches next among them).
    {"PlainTextIsNotWrittenBack", PEER_UPPERCASE, 0, "IW 7 'x' 9", kText, 0, 11, 10, "IW 7 'x' 9"},
    {"PlainTextKeepsARoomyBuffer", PEER_FILL, 12, "", kText, 0, 257, 257, ""},
    {"NumberAndWParamArrive", PEER_ADD, 40, "", 0, 2, 0, 42, ""},
    {"NegativeNumber", PEER_ADD, 5, "", 0, -12, 0, -7, ""},
    {"NegativeResult", PEER_NEGATIVE, 0, "", 0, 0, 0, -5, ""},
};

class RarazadSend : public RarazadPeer, public ::testing::WithParamInterface<SendCase> {};

TEST_P(RarazadSend, DeliversAndReturnsTheAnswer) {
  const SendCase& c = GetParam();
  constexpr size_t kGuard = 16;
  size_t bufferBytes = std::max<size_t>(c.textLength, c.text.size() + 1);
  std::vector<char> buffer(bufferBytes + kGuard, '#');
  std::memcpy(buffer.data(), c.text.c_str(), c.text.size() + 1);
  const bool text = c.textFlag == kText || c.textFlag == kAnswered;
  LPARAM lParam = text ? reinterpret_cast<LPARAM>(buffer.data()) : c.number;

  EXPECT_EQ(rarazadSend(peerWindow_, c.message, c.wParam, lParam, c.textFlag, c.textLength),
            c.result);

  if (text) {
    EXPECT_EQ(std::string(buffer.data()), c.answer);
  }
  EXPECT_EQ(std::string(buffer.end() - kGuard, buffer.end()), std::string(kGuard, '#'))
      << "written past the caller's buffer";
}

INSTANTIATE_TEST_SUITE_P(Cases, RarazadSend, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RarazadPeer, MissingTargetsGiveZero) {
  char text[16] = "hello";
  EXPECT_EQ(rarazadSend(nullptr, PEER_PING, 0, 0, 0, 0), 0);
  PostMessageA(peerWindow_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(peer_.waitForExit().has_value());
  EXPECT_EQ(rarazadSend(peerWindow_, PEER_PING, 0, 0, 0, 0), 0);
  EXPECT_EQ(
      rarazadSend(peerWindow_, PEER_UPPERCASE, 0, reinterpret_cast<LPARAM>(text), kAnswered, 16),
      0);
  EXPECT_STREQ(text, "hello");
  peerWindow_ = nullptr;
}

TEST_F(RarazadPeer, WindowThatIgnoresDeliveriesGivesZero) {
  // The test's own window passes 2074 to DefWindowProc, which answers 0 but hands nothing on.
  HWND plain =
      CreateWindowExA(0, "STATIC", "plain", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(rarazadSend(plain, PEER_PING, 0, 0, 0, 0), 0);
  DestroyWindow(plain);
}

TEST_F(RarazadPeer, SlowReceiverThatLooksHungIsWaitedFor) {
  // The peer stops pumping for a while; after 5 s without pumping the system takes it for
  // hung. A send that starts then still gets the peer's answer once it goes on.
  constexpr DWORD kStallMs = 6500;
  PostMessageA(peerWindow_, PEER_STALL, kStallMs, 0);
  Sleep(5500);
  std::atomic<int> result{-1};
  std::thread sender([&] { result = rarazadSend(peerWindow_, PEER_PING, 0, 0, 0, 0); });
  // Bounded: should the send never return, ending the peer ends it.
  const bool answered = pumpUntil([&] { return result != -1; }, kStallMs + WAIT_LIMIT_MS);
  if (!answered) peer_.terminate();
  sender.join();
  EXPECT_TRUE(answered) << "the send did not return after the peer went on";
  EXPECT_EQ(result, PEER_PING_ANSWER) << "a slow receiver was taken for a refusing one";
}

// --- Hostile deliveries ---------------------------------------------------------------------

// A hand-made delivery mapping under this process's name space of the library.
class CraftedDelivery {
 public:
  CraftedDelivery(DWORD sequence, DWORD bytes) : sequence_(sequence) {
    char name[RARAZAD_NAME_BYTES];
    std::snprintf(name, sizeof name, RARAZAD_NAME_FORMAT,
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(sequence));
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name);
    if (mapping_ != nullptr)
      view_ = static_cast<unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, bytes));
  }
  ~CraftedDelivery() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
  }
  unsigned char* view() const { return view_; }
  DWORD sequence() const { return sequence_; }

 private:
  DWORD sequence_;
  HANDLE mapping_ = nullptr;
  unsigned char* view_ = nullptr;
};

struct HostileCase {
  const char* name;
  DWORD mappingBytes;
  void (*spoil)(RarazadHeader& header, char* text);
  LRESULT result;
};

// A window of this test process, for deliveries that name another target.
HWND otherTarget() {
  static HWND window =
      CreateWindowExA(0, "STATIC", "other", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return window;
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

RarazadHeader validPing(HWND target) {
  RarazadHeader header{};
  header.target = static_cast<int32_t>(reinterpret_cast<uintptr_t>(target));
  header.mappingBytes = RARAZAD_MAPPING_BYTES;
  header.magic = RARAZAD_MAGIC;
  header.headerBytes = sizeof(RarazadHeader);
  header.textBytes = RARAZAD_TEXT_BYTES;
  header.message = PEER_PING;
  return header;
}

const HostileCase kHostileCases[] = {
    {"WellFormedIsHandedOn", RARAZAD_MAPPING_BYTES, [](RarazadHeader&, char*) {}, PEER_PING_ANSWER},
    {"WrongMagic", RARAZAD_MAPPING_BYTES, [](RarazadHeader& h, char*) { h.magic = 0xDEADBEEF; }, 0},
    {"WrongHeaderSize", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.headerBytes = 4096; }, 0},
    {"TextAreaClaimedLarger", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.textBytes = 1u << 20; }, 0},
    {"TextLengthBeyondTheArea", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.textFlag = 1, h.textLength = 5000; }, 0},
    {"NegativeTextLength", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.textFlag = 1, h.textLength = -1; }, 0},
    {"AlreadyHandled", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.state = RARAZAD_STATE_HANDLED; }, 0},
    {"NestedDelivery", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.message = MSG_LIBRARY_DELIVERY; }, 0},
    {"SystemMessage", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.message = WM_COPYDATA, h.number = 0x1234; }, 0},
    {"MessageAbove16Bits", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.message = 0x10000 + PEER_PING; }, 0},
    {"TextWithoutNulIsTerminated", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char* text) {
       h.message = PEER_LENGTH, h.textFlag = 1, h.textLength = RARAZAD_TEXT_BYTES - 1;
       std::memset(text, 'A', RARAZAD_TEXT_BYTES);
     },
     RARAZAD_TEXT_BYTES - 1},
    {"AlreadyTaken", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.state = RARAZAD_STATE_TAKEN; }, 0},
    // A pending delivery handed to a window other than the one it was sent to.
    {"ForAnotherWindow", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) {
       h.target = static_cast<int32_t>(reinterpret_cast<uintptr_t>(otherTarget()));
     },
     0},
    // Smaller than a delivery, with a header that says so: Windows would not map it at all;
    // Wine maps its page, and the header refuses it.
    {"MappingTooSmall", 64, [](RarazadHeader& h, char*) { h.mappingBytes = 64; }, 0},
    {"MappingSizeMisstated", RARAZAD_MAPPING_BYTES,
     [](RarazadHeader& h, char*) { h.mappingBytes = RARAZAD_MAPPING_BYTES + 4096; }, 0},
};

class RarazadHostile : public RarazadPeer, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(RarazadHostile, IsRefusedAndThePeerLives) {
  const HostileCase& c = GetParam();
  // Sequences far above the library's own, in its 30 bits.
  CraftedDelivery delivery(0x20000000u + static_cast<DWORD>(&c - kHostileCases), c.mappingBytes);
  ASSERT_NE(delivery.view(), nullptr);
  RarazadHeader header = validPing(peerWindow_);
  std::vector<char> text(RARAZAD_TEXT_BYTES, '\0');
  c.spoil(header, text.data());
  std::memcpy(delivery.view(), &header, std::min<size_t>(sizeof header, c.mappingBytes));
  if (c.mappingBytes >= RARAZAD_MAPPING_BYTES)
    std::memcpy(delivery.view() + sizeof header, text.data(), text.size());

  // The 2074 says "text" exactly when the header does, as the send entry does.
  const DWORD form = header.textFlag == 1 ? LIBRARY_DELIVERY_TEXT : 0;
  LRESULT result =
      sendDirect(MSG_LIBRARY_DELIVERY, GetCurrentProcessId(), delivery.sequence() | form);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(sendDirect(PEER_PING, 0, 0), PEER_PING_ANSWER) << "the peer died";
}

INSTANTIATE_TEST_SUITE_P(Cases, RarazadHostile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RarazadPeer, DeliveryWhoseFormDisagreesIsRefused) {
  // A text delivery announced as a number, and a number announced as a text: the window
  // would take the wrong thing as an address, so neither is handed on.
  for (const bool textInHeader : {true, false}) {
    CraftedDelivery delivery(0x28000000u + textInHeader, RARAZAD_MAPPING_BYTES);
    ASSERT_NE(delivery.view(), nullptr);
    RarazadHeader header = validPing(peerWindow_);
    header.message = PEER_LENGTH;
    header.textFlag = textInHeader ? 1 : 0;
    std::memcpy(delivery.view(), &header, sizeof header);
    const DWORD wrongForm = textInHeader ? 0 : LIBRARY_DELIVERY_TEXT;
    EXPECT_EQ(
        sendDirect(MSG_LIBRARY_DELIVERY, GetCurrentProcessId(), delivery.sequence() | wrongForm),
        0);
  }
  EXPECT_EQ(sendDirect(PEER_PING, 0, 0), PEER_PING_ANSWER);
}

TEST_F(RarazadPeer, DeliveryNamingNoMappingIsRefused) {
  const std::pair<WPARAM, LPARAM> names[] = {
      {0, 0}, {GetCurrentProcessId(), 0x7FFFFFFF}, {0xFFFFFFFF, -1}};
  for (const auto& [wParam, lParam] : names)
    EXPECT_EQ(sendDirect(MSG_LIBRARY_DELIVERY, wParam, lParam), 0);
  EXPECT_EQ(sendDirect(PEER_PING, 0, 0), PEER_PING_ANSWER);
}

// --- The DLL's exports ----------------------------------------------------------------------

TEST(RarazadExports, OrdinalsOnly) {
  HMODULE dll = LoadLibraryA("RARAZAD32.dll");
  ASSERT_NE(dll, nullptr);
  EXPECT_NE(GetProcAddress(dll, MAKEINTRESOURCEA(RARAZAD_ORDINAL_RECEIVE)), nullptr);
  EXPECT_NE(GetProcAddress(dll, MAKEINTRESOURCEA(RARAZAD_ORDINAL_SEND)), nullptr);
  EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(3)), nullptr);
  EXPECT_EQ(GetProcAddress(dll, "rarazadSend"), nullptr);
  EXPECT_EQ(GetProcAddress(dll, "rarazadReceive"), nullptr);
  FreeLibrary(dll);
}

}  // namespace
