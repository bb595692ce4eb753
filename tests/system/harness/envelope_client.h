// EnvelopeClient: the test process as another program of the control system that sends
// copy-data envelopes to the driver and takes its reply envelopes.
//
// Its window is message-only and belongs to the thread that made the client: that thread
// waits in SendMessageTimeout while the driver handles an envelope, and the driver's reply
// envelope (dwData = 2984 << 16 | result, the request's block as the handling left it) is
// delivered to the window during that wait. So a send returns with its reply, or without
// one when the driver sent none. The wire format is written out in tools/common/envelope.h.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_tolm.h"
#include "messaging/messages.h"

namespace pellix::systest {

using EnvelopeBlock = std::array<char, ENVELOPE_TEXT_BYTES>;

struct EnvelopeReply {
  unsigned result = 0;       // the low 16 bits of the reply's dwData
  std::vector<char> block;   // the reply's whole block, cbData bytes
  std::string text() const;  // the block up to its first NUL
};

class EnvelopeClient {
 public:
  EnvelopeClient();
  ~EnvelopeClient();
  EnvelopeClient(const EnvelopeClient&) = delete;
  EnvelopeClient& operator=(const EnvelopeClient&) = delete;

  HWND window() const { return window_; }

  // A text envelope (cbData 513) holding `block`; the reply, or nothing when the driver did
  // not take the envelope or sent no reply.
  std::optional<EnvelopeReply> send(HWND driver, unsigned message, unsigned wParam,
                                    const EnvelopeBlock& block);
  // The same with `text`, NUL and zero fill.
  std::optional<EnvelopeReply> sendText(HWND driver, unsigned message, unsigned wParam,
                                        std::string_view text);
  // A number envelope (cbData 16): `number` as "%08lx", NUL and zero fill.
  std::optional<EnvelopeReply> sendNumber(HWND driver, unsigned message, unsigned wParam,
                                          std::uint32_t number);

 private:
  std::optional<EnvelopeReply> sendBlock(HWND driver, unsigned message, unsigned wParam,
                                         char* block, DWORD bytes);

  HWND window_ = nullptr;
};

// A 513-byte block: `text`, then NUL bytes.
EnvelopeBlock textBlock(std::string_view text);

// The envelopes carrying `message` that Tolm received, in order.
std::vector<TolmMessage> envelopesOf(const FakeTolm& tolm, unsigned message);

}  // namespace pellix::systest
