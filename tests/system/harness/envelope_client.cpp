// EnvelopeClient: its reply window and the bounded envelope send.
#include "envelope_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "wait.h"

namespace pellix::systest {

namespace {

// Sends WM_COPYDATA envelopes to the driver and catches the reply envelope that arrives while the
// send is still waiting. The public sends prepare a block and go through sendBlock, which puts a
// pointer to its local reply into the window's user data; clientProc fills that reply, and
// sendBlock removes the pointer again. One client can therefore carry one send at a time. It must
// be used and destroyed on the thread that created it, because the window's messages are delivered
// there.
constexpr char CLIENT_CLASS[] = "PellixSystemTestEnvelopeClient";

// A reply reaches the client's window during its send, which points the window's user data
// at the send's own reply for that time. (Not a thread-local object: with this toolchain,
// its destructor runs after its storage is freed, which corrupts the heap at thread exit.)
std::optional<EnvelopeReply>* replyOf(HWND window) {
  return reinterpret_cast<std::optional<EnvelopeReply>*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT CALLBACK clientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  std::optional<EnvelopeReply>* pending = replyOf(window);
  // pending is null outside a send, so a reply that comes after the time-out is dropped. A dwData
  // of 0x0BA80005 splits into message 2984 and result 5.
  if (data && pending && (data->dwData >> 16) == MSG_COPYDATA_REPLY) {
    EnvelopeReply reply;
    reply.result = static_cast<unsigned>(data->dwData & 0xFFFF);
    if (data->lpData && data->cbData) {
      const char* bytes = static_cast<const char*>(data->lpData);
      // The bytes must be copied: lpData is valid only while this message is handled.
      reply.block.assign(bytes, bytes + data->cbData);
    }
    *pending = std::move(reply);
  }
  return 1;
}

}  // namespace

std::string EnvelopeReply::text() const {
  // A block without a NUL is taken whole; the length never runs past its end.
  return std::string(block.data(), strnlen(block.data(), block.size()));
}

EnvelopeClient::EnvelopeClient() {
  static std::once_flag once;
  // A class name can be registered once per process, while each client, on whatever thread, needs
  // the class.
  std::call_once(once, [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &clientProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = CLIENT_CLASS;
    RegisterClassA(&windowClass);
  });
  // A message-only window gets no broadcasts and does not appear in EnumWindows. If creation
  // fails, window_ stays null and sends return nothing.
  window_ = CreateWindowExA(0, CLIENT_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
}

EnvelopeClient::~EnvelopeClient() {
  if (window_) DestroyWindow(window_);
}

std::optional<EnvelopeReply> EnvelopeClient::sendBlock(HWND driver, unsigned message,
                                                       unsigned wParam, char* block, DWORD bytes) {
  // Both numbers are cut to 16 bits so that neither spills into the other: message 2184 with
  // wParam 7 gives 0x08880007.
  COPYDATASTRUCT envelope{(static_cast<ULONG_PTR>(message & 0xFFFF) << 16) | (wParam & 0xFFFF),
                          bytes, block};
  if (!window_) return std::nullopt;
  std::optional<EnvelopeReply> reply;
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&reply));
  DWORD_PTR answer = 0;
  // SMTO_NORMAL lets this thread take incoming sent messages while it waits; SMTO_BLOCK would keep
  // the reply out until the send was over.
  const bool answered = SendMessageTimeoutA(driver, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                                            reinterpret_cast<LPARAM>(&envelope), SMTO_NORMAL,
                                            static_cast<UINT>(WAIT_LIMIT.count()), &answer) != 0;
  // The pointer must go before reply leaves scope, or a late envelope would write into a dead
  // stack frame.
  SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
  if (!answered) return std::nullopt;
  return reply;
}

std::optional<EnvelopeReply> EnvelopeClient::send(HWND driver, unsigned message, unsigned wParam,
                                                  const EnvelopeBlock& block) {
  EnvelopeBlock copy = block;
  return sendBlock(driver, message, wParam, copy.data(), ENVELOPE_TEXT_BYTES);
}

std::optional<EnvelopeReply> EnvelopeClient::sendNumber(HWND driver, unsigned message,
                                                        unsigned wParam, std::uint32_t number) {
  char block[ENVELOPE_NUMBER_BYTES] = {};
  // 255 becomes "000000ff"; the NUL and the remaining 7 of the 16 bytes are zero from the
  // initialiser.
  std::snprintf(block, sizeof block, "%08lx", static_cast<unsigned long>(number));
  return sendBlock(driver, message, wParam, block, ENVELOPE_NUMBER_BYTES);
}

std::optional<EnvelopeReply> EnvelopeClient::sendText(HWND driver, unsigned message,
                                                      unsigned wParam, std::string_view text) {
  return send(driver, message, wParam, textBlock(text));
}

EnvelopeBlock textBlock(std::string_view text) {
  EnvelopeBlock block{};
  // At most 512 of the 513 bytes are filled, so the last one stays NUL and longer text is cut.
  std::memcpy(block.data(), text.data(), std::min(text.size(), block.size() - 1));
  return block;
}

std::vector<TolmMessage> envelopesOf(const FakeTolm& tolm, unsigned message) {
  std::vector<TolmMessage> found;
  // A WM_COPYDATA that came without a structure is recorded with envelope false and is left out
  // here.
  for (const auto& m : tolm.messages(WM_COPYDATA))
    if (m.envelope && m.envelopeMessage == message) found.push_back(m);
  return found;
}

}  // namespace pellix::systest
