// Message transport: sendLinkText, the envelope's packing and unpacking, the reply store.
#include "messaging/transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/driver_state.h"
#include "driver/hex_digit.h"
#include "messaging/main_window.h"
#include "messaging/messages.h"

namespace pellix {

namespace {

constexpr std::size_t kTextBytes = ENVELOPE_TEXT_BYTES;
constexpr std::size_t kNumberBytes = ENVELOPE_NUMBER_BYTES;

// Up to 8 hexadecimal digits from the start of a number block. A block that does not
// begin with a digit gives 0, whatever an earlier envelope carried.
std::uint32_t readNumberBlock(const void* data) {
  const char* text = static_cast<const char*>(data);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    int digit = hexDigitValue(text[i]);
    if (digit < 0) break;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Copies at most `limit` bytes of `from`, stopping after its first NUL; zero-fills the rest.
void copyThroughNul(char* to, std::size_t room, const char* from, std::size_t limit) {
  std::size_t count = from ? std::min(room, limit) : 0;
  const void* nul = count ? std::memchr(from, 0, count) : nullptr;
  std::size_t used =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - from) + 1 : count;
  if (used) std::memcpy(to, from, used);
  std::memset(to + used, 0, room - used);
}

constexpr std::size_t kTokenOffset = kTextBytes - 1 - REPLY_TOKEN_BYTES;  // 496

bool carriesToken(const CopyData& reply, const std::array<char, REPLY_TOKEN_BYTES>& token) {
  return reply.lpData && reply.cbData >= kTextBytes &&
         std::memcmp(static_cast<const char*>(reply.lpData) + kTokenOffset, token.data(),
                     token.size()) == 0;
}

// Whether the reply's block holds the request's text, up to and with its NUL.
bool carriesText(const CopyData& reply, const PendingReply& pending) {
  if (!reply.lpData || reply.cbData != pending.requestSize) return false;
  const std::size_t length = ::strnlen(pending.request, pending.requestSize);
  const std::size_t compared = std::min<std::size_t>(length + 1, pending.requestSize);
  return std::memcmp(reply.lpData, pending.request, compared) == 0;
}

// The send that a reply from `sender` answers.
//
// A reply that carries a send's token back answers that send. Otherwise it answers a send
// under way to that window, unless the window has proved its replies before: a reply from
// a window that no send is waiting on answers none; it would otherwise be credited to an
// unrelated send (a forwarded write counted as refused, say).
//
// With several sends to the same window under way, the innermost one whose request text
// the reply carries back unchanged, else the innermost one. The text tells them apart
// when the window's reply to an outer send crosses an inner send to it: a slot text sent
// to the external driver while it still answers a forwarded write. A send then keeps the
// reply that answers it best (storeReply): the one with its token, else the last one with
// its text, else the last one.
PendingReply* pendingSendTo(WindowHandle sender, const CopyData& reply) {
  for (PendingReply* pending = state().pendingReply; pending; pending = pending->outer)
    if (pending->token && carriesToken(reply, *pending->token)) return pending;
  PendingReply* innermost = nullptr;
  for (PendingReply* pending = state().pendingReply; pending; pending = pending->outer) {
    if (pending->target != sender || pending->proofRequired) continue;
    if (carriesText(reply, *pending)) return pending;
    if (!innermost) innermost = pending;
  }
  return innermost;
}

void storeReply(WindowHandle sender, const CopyData& envelope) {
  DriverState& s = state();
  if (envelope.cbData == kNumberBytes) {
    copyThroughNul(s.lastReplyText.data(), s.lastReplyText.size(),
                   static_cast<const char*>(envelope.lpData), kNumberBytes);
  } else {
    copyThroughNul(s.lastReplyText.data(), s.lastReplyText.size(),
                   static_cast<const char*>(envelope.lpData),
                   envelope.lpData ? envelope.cbData : 0);
  }
  s.lastReplyResult = static_cast<std::int32_t>(envelope.dwData & 0xFFFFu);
  PendingReply* pending = pendingSendTo(sender, envelope);
  if (!pending) return;
  // Once the reply that proves itself has come, no other replaces it; nor does a reply
  // without the request's text replace one with it.
  const int rank = pending->token && carriesToken(envelope, *pending->token) ? 2
                   : carriesText(envelope, *pending)                          ? 1
                                                                              : 0;
  if (pending->received && rank < pending->rank) return;
  pending->rank = rank;
  pending->received = true;
  pending->result = s.lastReplyResult;
  pending->text = s.lastReplyText;
}

// The reply to a text request: all 513 bytes of the block as the handling left it, so that
// a sender's token in its tail goes back with it.
void sendReplyBlock(WindowHandle ourWindow, WindowHandle target, std::intptr_t result,
                    const char (&block)[kTextBytes]) {
  const std::uint32_t dwData =
      (MSG_COPYDATA_REPLY << 16) | (static_cast<std::uint32_t>(result) & 0xFFFFu);
  platform::sendCopyData(target, ourWindow, dwData, block, kTextBytes);
}

}  // namespace

std::intptr_t sendLinkText(WindowHandle target, std::uint32_t message, std::uintptr_t wParam,
                           const char* text, Transport transport, ReplyProof proof) {
  const std::intptr_t lParam = reinterpret_cast<std::intptr_t>(text);
  if (transport & TRANSPORT_LIBRARY)
    return platform::librarySend(target, static_cast<int>(message), static_cast<int>(wParam),
                                 lParam, static_cast<int>(Payload::Text),
                                 static_cast<int>(std::strlen(text)) + 1);
  if (transport & TRANSPORT_COPYDATA)
    return sendEnvelope(state().mainWindow, target, message, wParam, lParam, 0, Payload::Text,
                        proof);
  return platform::sendMessage(target, message, wParam, lParam);
}

std::intptr_t sendEnvelope(WindowHandle ourWindow, WindowHandle target, std::uint32_t message,
                           std::uintptr_t wParam, std::intptr_t lParam, int replyLength,
                           Payload payload, ReplyProof proof) {
  const std::uint32_t dwData = (message << 16) | (static_cast<std::uint32_t>(wParam) & 0xFFFFu);
  char block[kTextBytes] = {};
  std::uint32_t size = kNumberBytes;
  std::optional<std::array<char, REPLY_TOKEN_BYTES>> token;
  if (payload == Payload::Text) {
    const char* text = reinterpret_cast<const char*>(lParam);
    const std::size_t length = ::strnlen(text, kTextBytes - 1);
    std::memcpy(block, text, length);
    size = kTextBytes;
    // The token goes after the text's NUL; a longer text leaves no room and goes without.
    if (proof == ReplyProof::Token && message != MSG_COPYDATA_REPLY && length < kTokenOffset) {
      token.emplace();
      if (platform::randomBytes(token->data(), token->size()))
        std::memcpy(block + kTokenOffset, token->data(), token->size());
      else
        token.reset();
    }
  } else {
    std::snprintf(block, kNumberBytes, "%08lx",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(lParam)));
  }
  if (message == MSG_COPYDATA_REPLY)
    return platform::sendCopyData(target, ourWindow, dwData, block, size);

  // Only a reply from the target that arrives inside this send answers it (pendingSendTo). A target
  // that is gone, or that never replies, has refused: 0, and the caller's buffer keeps its text.
  DriverState& s = state();
  PendingReply reply;
  reply.target = target;
  reply.request = block;
  reply.requestSize = size;
  reply.outer = s.pendingReply;
  reply.token = token;
  reply.proofRequired = token && s.provenReplier == target;
  s.pendingReply = &reply;
  platform::sendCopyData(target, ourWindow, dwData, block, size);
  state().pendingReply = reply.outer;
  if (reply.rank == 2) state().provenReplier = target;
  if (!reply.received) return 0;
  if (payload == Payload::Text && replyLength > 0) {
    std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(replyLength), kTextBytes);
    copyThroughNul(reinterpret_cast<char*>(lParam), room, reply.text.data(), room);
  }
  return reply.result;
}

void refuseEnvelope(WindowHandle ourWindow, WindowHandle sender, const CopyData& envelope) {
  if ((envelope.dwData >> 16) == MSG_COPYDATA_REPLY) {
    storeReply(sender, envelope);
    return;
  }
  if (envelope.cbData == kNumberBytes && envelope.lpData) {
    sendEnvelope(ourWindow, sender, MSG_COPYDATA_REPLY, 0,
                 static_cast<std::intptr_t>(readNumberBlock(envelope.lpData)), 0, Payload::Number);
    return;
  }
  char block[kTextBytes] = {};
  if (envelope.lpData)
    std::memcpy(block, envelope.lpData, std::min<std::size_t>(envelope.cbData, kTextBytes));
  block[kTextBytes - 1] = '\0';
  sendReplyBlock(ourWindow, sender, 0, block);
}

void receiveEnvelope(WindowHandle ourWindow, WindowHandle sender, const CopyData& envelope) {
  const std::uint32_t message = envelope.dwData >> 16;
  const std::uint32_t wParam = envelope.dwData & 0xFFFFu;
  if (message == MSG_COPYDATA_REPLY) {
    storeReply(sender, envelope);
    return;
  }
  if (envelope.cbData == kNumberBytes && envelope.lpData) {
    const std::uint32_t number = readNumberBlock(envelope.lpData);
    std::intptr_t result =
        handleOwnNumberMessage(message, wParam, static_cast<std::intptr_t>(number));
    sendEnvelope(ourWindow, sender, MSG_COPYDATA_REPLY, static_cast<std::uintptr_t>(result),
                 static_cast<std::intptr_t>(number), 0, Payload::Number);
    return;
  }
  // A text request: the handling gets a block of our own, never the sender's bytes.
  char block[kTextBytes] = {};
  if (envelope.lpData)
    std::memcpy(block, envelope.lpData, std::min<std::size_t>(envelope.cbData, kTextBytes));
  block[kTextBytes - 1] = '\0';
  std::intptr_t result = handleOwnMessage(message, wParam, reinterpret_cast<std::intptr_t>(block));
  sendReplyBlock(ourWindow, sender, result, block);
}

}  // namespace pellix
