// Tokens that prove a reply: 16 bytes from the system's random source (RtlGenRandom), which
// no other program can guess or derive. Windows does not tell a window which process sent it
// a message, so a reply envelope is taken as the answer to a request of ours only when it
// carries the request's token back (envelope.h says where it travels).
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace pellix::tools {

constexpr std::size_t REPLY_TOKEN_BYTES = 16;
using ReplyToken = std::array<char, REPLY_TOKEN_BYTES>;

// A new token; nothing when the system's random source failed (the request is then not sent:
// a token that could be guessed proves nothing).
std::optional<ReplyToken> newReplyToken();

}  // namespace pellix::tools
