// New reply tokens from the system's random source (see reply_token.h).
#include "reply_token.h"

#include <windows.h>
// After windows.h: RtlGenRandom (advapi32's SystemFunction036).
#include <ntsecapi.h>

namespace pellix::tools {

std::optional<ReplyToken> newReplyToken() {
  ReplyToken token{};
  if (!RtlGenRandom(token.data(), static_cast<ULONG>(token.size()))) return std::nullopt;
  return token;
}

}  // namespace pellix::tools
