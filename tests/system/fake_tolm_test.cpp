// A check of the fake Tolm's copy-data answer, the part of the harness that the
// driver's start-up does not reach: later tests of commands and revertives rely on it.
#include "harness/fake_tolm.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace pellix::systest {
namespace {

// A window on the test's own thread that keeps the envelopes sent to it. A thread
// that waits in SendMessage takes the messages sent to its windows meanwhile, so the
// reply arrives before the send returns.
class EnvelopeCatcher {
 public:
  struct Envelope {
    ULONG_PTR dwData;
    std::vector<char> block;
  };

  EnvelopeCatcher() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &EnvelopeCatcher::procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "PellixSystemTestCatcher";
    RegisterClassA(&windowClass);
    window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             windowClass.hInstance, nullptr);
    caught().clear();
  }
  ~EnvelopeCatcher() { DestroyWindow(window); }

  static std::vector<Envelope>& caught() {
    static std::vector<Envelope> envelopes;
    return envelopes;
  }

  HWND window = nullptr;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const char* bytes = static_cast<const char*>(data->lpData);
    caught().push_back({data->dwData, std::vector<char>(bytes, bytes + data->cbData)});
    return 1;
  }
};

TEST(FakeTolmEnvelope, IsRecordedAndAnsweredWithTheResultAndTheSameBlock) {
  FakeTolm tolm({.envelopeResult = 0x1234});
  EnvelopeCatcher catcher;
  std::array<char, ENVELOPE_TEXT_BYTES> block{};
  std::strcpy(block.data(), "IR 001 007 'text'");
  COPYDATASTRUCT envelope{(static_cast<ULONG_PTR>(MSG_REVERTIVE) << 16) | 5, ENVELOPE_TEXT_BYTES,
                          block.data()};
  DWORD_PTR answer = 0;
  ASSERT_TRUE(
      SendMessageTimeoutA(tolm.window(), WM_COPYDATA, reinterpret_cast<WPARAM>(catcher.window),
                          reinterpret_cast<LPARAM>(&envelope), SMTO_NORMAL, 10000, &answer));
  EXPECT_EQ(answer, 1u);

  ASSERT_EQ(EnvelopeCatcher::caught().size(), 1u);
  const auto& reply = EnvelopeCatcher::caught()[0];
  EXPECT_EQ(reply.dwData, (static_cast<ULONG_PTR>(MSG_COPYDATA_REPLY) << 16) | 0x1234);
  EXPECT_EQ(reply.block, std::vector<char>(block.begin(), block.end()));

  const auto received = tolm.messages(WM_COPYDATA);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].envelope);
  EXPECT_EQ(received[0].envelopeMessage, MSG_REVERTIVE);
  EXPECT_EQ(received[0].envelopeWParam, 5u);
  EXPECT_EQ(received[0].envelopeBytes, ENVELOPE_TEXT_BYTES);
  EXPECT_EQ(received[0].text, "IR 001 007 'text'");
}

}  // namespace
}  // namespace pellix::systest
