// Packing, sending, receiving and answering copy-data envelopes (wire format in envelope.h).
#include "envelope.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pellix::tools {
namespace {

// Packs messages into copy-data envelopes, unpacks them, and pairs each request with its reply.
// sendRequest puts a token in the block, marks the ReplyStore as waiting and blocks in
// sendEnvelope. The reply comes in during that wait, through receiveCopyData on the sending
// window, which must be given the same store. For an incoming request, receiveCopyData runs the
// handler and sends the reply before it returns.
ULONG_PTR tag(unsigned message, unsigned wParam) {
  return (static_cast<ULONG_PTR>(message & 0xFFFF) << 16) | (wParam & 0xFFFF);
}

}  // namespace

Envelope textEnvelope(unsigned message, unsigned wParam, std::string_view text) {
  Envelope envelope;
  envelope.message = message;
  envelope.wParam = wParam & 0xFFFF;
  // The block starts zeroed and its last byte is never written, so the text stays NUL-terminated:
  // 600 characters are cut to 512.
  size_t length = std::min(text.size(), envelope.block.size() - 1);
  std::memcpy(envelope.block.data(), text.data(), length);
  return envelope;
}

Envelope numberEnvelope(unsigned message, unsigned wParam, std::uint32_t number) {
  Envelope envelope;
  envelope.message = message;
  envelope.wParam = wParam & 0xFFFF;
  envelope.isNumber = true;
  envelope.number = number;
  // Eight digits and the NUL fill 9 of the 16 bytes and the rest stay zero: 300 becomes
  // "0000012c".
  std::snprintf(envelope.block.data(), ENVELOPE_NUMBER_BYTES, "%08lx",
                static_cast<unsigned long>(number));
  return envelope;
}

Envelope unpackEnvelope(const COPYDATASTRUCT& data) {
  Envelope envelope;
  envelope.message = static_cast<unsigned>((data.dwData >> 16) & 0xFFFF);
  envelope.wParam = static_cast<unsigned>(data.dwData & 0xFFFF);
  envelope.isNumber = data.cbData == ENVELOPE_NUMBER_BYTES;
  // Stopping one byte short of the block keeps its final NUL, even when the sender's 513 bytes
  // hold none. strtoul below and text() rely on that.
  size_t bytes =
      data.lpData != nullptr ? std::min<size_t>(data.cbData, envelope.block.size() - 1) : 0;
  std::memcpy(envelope.block.data(), data.lpData, bytes);
  if (envelope.isNumber)
    envelope.number = static_cast<std::uint32_t>(std::strtoul(envelope.block.data(), nullptr, 16));
  return envelope;
}

bool carriesToken(const Envelope& envelope, const ReplyToken& token) {
  return !envelope.isNumber &&
         std::memcmp(envelope.block.data() + REPLY_TOKEN_OFFSET, token.data(), token.size()) == 0;
}

bool sendEnvelope(HWND target, HWND sender, const Envelope& envelope) {
  COPYDATASTRUCT data{};
  data.dwData = tag(envelope.message, envelope.wParam);
  data.cbData = envelope.isNumber ? ENVELOPE_NUMBER_BYTES : ENVELOPE_TEXT_BYTES;
  data.lpData = const_cast<char*>(envelope.block.data());
  DWORD_PTR answer = 0;
  // SMTO_NORMAL lets this thread handle messages sent to it while it waits. The receiver replies
  // before it returns, so blocking them here would keep the reply out.
  return target != nullptr &&
         SendMessageTimeoutA(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                             reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, SEND_TIMEOUT_MS,
                             &answer) != 0;
}

std::optional<Reply> sendRequest(HWND target, HWND sender, Envelope request, ReplyStore& replies) {
  // A request sent from inside a handling while another of ours waits: the outer one gets
  // its own reply once this one is done.
  std::optional<ReplyToken> token;
  if (!request.isNumber && std::strlen(request.block.data()) <= PROVEN_TEXT_MAX) {
    token = newReplyToken();
    if (!token) return std::nullopt;
    std::memcpy(request.block.data() + REPLY_TOKEN_OFFSET, token->data(), token->size());
  }
  // The whole store is saved, not just the token, since a nested request overwrites the result and
  // text as well.
  const ReplyStore outer = replies;
  replies.received = false;
  replies.proven = false;
  replies.token = token;
  replies.waiting = true;
  const bool sent = sendEnvelope(target, sender, request);
  std::optional<Reply> reply;
  // A reply that came in is still discarded when the send itself failed or timed out.
  if (sent && replies.received) reply = Reply{replies.result, replies.text, replies.proven};
  // The drop count runs across nested requests, so it must survive the restore of the outer store.
  const unsigned dropped = replies.dropped;
  replies = outer;
  replies.dropped = dropped;
  return reply;
}

LRESULT receiveCopyData(HWND ourWindow, WPARAM wParam, LPARAM lParam, ReplyStore& replies,
                        const EnvelopeHandler& handle) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (data == nullptr) return 1;
  Envelope envelope = unpackEnvelope(*data);
  if (envelope.message == MSG_COPYDATA_REPLY) {
    // The first reply that carries the request's token answers it. Any other reply, or one
    // that comes while no request waits, is dropped. Only a request without a token (its text
    // left no room) takes whichever reply came last.
    const bool proven = replies.token && carriesToken(envelope, *replies.token);
    if (!replies.waiting || (replies.token && (!proven || replies.received))) {
      ++replies.dropped;
      return 1;
    }
    replies.received = true;
    replies.proven = proven;
    // The result comes back unsigned: a handler's -1 travels as 0xFFFF and is stored as 65535.
    replies.result = static_cast<int>(envelope.wParam);
    replies.text = envelope.text();
    return 1;
  }
  HWND sender = reinterpret_cast<HWND>(wParam);
  int result = handle(sender, envelope);
  // Copied after the handling, so the reply has the handler's changes to the block, and the tail
  // with the asker's token goes back too.
  Envelope reply = envelope;
  reply.message = MSG_COPYDATA_REPLY;
  reply.wParam = static_cast<unsigned>(result) & 0xFFFF;
  // A number's digits are rebuilt from the number field, so a handler answers by changing that
  // field; its changes to the block are lost here.
  if (reply.isNumber) reply = numberEnvelope(MSG_COPYDATA_REPLY, reply.wParam, envelope.number);
  sendEnvelope(sender, ourWindow, reply);
  return 1;
}

}  // namespace pellix::tools
