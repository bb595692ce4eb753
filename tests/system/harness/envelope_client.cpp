// EnvelopeClient: its reply window and the bounded envelope send.
#include "envelope_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "wait.h"

namespace pellix::systest {

namespace {

constexpr char CLIENT_CLASS[] = "PellixSystemTestEnvelopeClient";

// Replies of every client; one send runs at a time on a thread, and the replies reach
// the window of the sending thread during its send.
thread_local std::optional<EnvelopeReply> t_reply;

LRESULT CALLBACK clientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (data && (data->dwData >> 16) == MSG_COPYDATA_REPLY) {
    EnvelopeReply reply;
    reply.result = static_cast<unsigned>(data->dwData & 0xFFFF);
    if (data->lpData && data->cbData) {
      const char* bytes = static_cast<const char*>(data->lpData);
      reply.block.assign(bytes, bytes + data->cbData);
    }
    t_reply = std::move(reply);
  }
  return 1;
}

}  // namespace

std::string EnvelopeReply::text() const {
  return std::string(block.data(), strnlen(block.data(), block.size()));
}

EnvelopeClient::EnvelopeClient() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &clientProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = CLIENT_CLASS;
    RegisterClassA(&windowClass);
  });
  window_ = CreateWindowExA(0, CLIENT_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
}

EnvelopeClient::~EnvelopeClient() {
  if (window_) DestroyWindow(window_);
}

std::optional<EnvelopeReply> EnvelopeClient::sendBlock(HWND driver, unsigned message,
                                                       unsigned wParam, char* block, DWORD bytes) {
  COPYDATASTRUCT envelope{(static_cast<ULONG_PTR>(message & 0xFFFF) << 16) | (wParam & 0xFFFF),
                          bytes, block};
  t_reply.reset();
  DWORD_PTR answer = 0;
  if (!window_ || !SendMessageTimeoutA(driver, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                                       reinterpret_cast<LPARAM>(&envelope), SMTO_NORMAL,
                                       static_cast<UINT>(WAIT_LIMIT.count()), &answer))
    return std::nullopt;
  return t_reply;
}

std::optional<EnvelopeReply> EnvelopeClient::send(HWND driver, unsigned message, unsigned wParam,
                                                  const EnvelopeBlock& block) {
  EnvelopeBlock copy = block;
  return sendBlock(driver, message, wParam, copy.data(), ENVELOPE_TEXT_BYTES);
}

std::optional<EnvelopeReply> EnvelopeClient::sendNumber(HWND driver, unsigned message,
                                                        unsigned wParam, std::uint32_t number) {
  char block[ENVELOPE_NUMBER_BYTES] = {};
  std::snprintf(block, sizeof block, "%08lx", static_cast<unsigned long>(number));
  return sendBlock(driver, message, wParam, block, ENVELOPE_NUMBER_BYTES);
}

std::optional<EnvelopeReply> EnvelopeClient::sendText(HWND driver, unsigned message,
                                                      unsigned wParam, std::string_view text) {
  return send(driver, message, wParam, textBlock(text));
}

EnvelopeBlock textBlock(std::string_view text) {
  EnvelopeBlock block{};
  std::memcpy(block.data(), text.data(), std::min(text.size(), block.size() - 1));
  return block;
}

std::vector<TolmMessage> envelopesOf(const FakeTolm& tolm, unsigned message) {
  std::vector<TolmMessage> found;
  for (const auto& m : tolm.messages(WM_COPYDATA))
    if (m.envelope && m.envelopeMessage == message) found.push_back(m);
  return found;
}

}  // namespace pellix::systest
