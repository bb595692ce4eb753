// Fuzz target: NS status requests. Any text of any length (the NS road has no 511-character
// cut), handled with a reference, mode and Tolm transport that the input picks. A request
// is handled exactly when its reference matches and its key is TXRX; then one reply of
// at most 383 characters goes to Tolm, and only the values 1 and 2 change the mode.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "commands/tokenizer.h"
#include "driver/driver_state.h"
#include "fuzz_rig.h"
#include "messaging/messages.h"
#include "messaging/ns_request.h"
#include "test_platform.h"

namespace {

using namespace pellix;
using pellix::fuzz::check;
using pellix::testing::world;

struct NsTolm {
  int replies = 0;
  std::string lastReply;
};
NsTolm g_tolm;

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t config = in.u8();
  testing::resetWorld();
  g_tolm = NsTolm{};
  DriverState& s = state();
  s.deviceNumber = (config & 1) ? 5 : static_cast<std::int32_t>(in.u16());
  s.tolmReference = (config & 2) ? 1234 : static_cast<std::int32_t>(in.u32());
  s.mode = config >> 5;  // 0..7
  const std::uint8_t transports[4] = {TRANSPORT_COPYDATA, TRANSPORT_DIRECT, TRANSPORT_LIBRARY,
                                      TRANSPORT_COPYDATA | TRANSPORT_LIBRARY};
  s.tolmTransport = static_cast<Transport>(transports[(config >> 2) & 3]);
  s.mainWindow = world().addWindow([](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{1}; });
  s.tolmWindow = world().addWindow([](std::uint32_t m, std::uintptr_t, std::intptr_t l) {
    std::string text;
    if (m == MSG_WM_COPYDATA) {
      const CopyData envelope = platform::unpackCopyData(l);
      const char* bytes = static_cast<const char*>(envelope.lpData);
      if ((envelope.dwData >> 16) != MSG_NS_REPLY) return std::intptr_t{1};
      check(envelope.cbData == ENVELOPE_TEXT_BYTES && bytes[envelope.cbData - 1] == 0,
            "an NS reply envelope is a 513-byte text block");
      text = bytes;
    } else if (m == MSG_NS_REPLY) {
      text = reinterpret_cast<const char*>(l);  // a direct send from the same "process"
    } else {
      return std::intptr_t{0};
    }
    ++g_tolm.replies;
    g_tolm.lastReply = text;
    return std::intptr_t{1};
  });
  world().onLibrarySend = [](const testing::LibrarySend& call) {
    if (call.message == static_cast<int>(MSG_NS_REPLY)) {
      ++g_tolm.replies;
      g_tolm.lastReply = call.text;
    }
    return std::intptr_t{1};
  };

  // The request in a buffer of exactly its length and a NUL.
  const std::string body = in.bytes(in.left());
  std::vector<char> text(body.begin(), body.end());
  text.push_back('\0');
  const int modeBefore = s.mode;
  const int handled = handleNsRequest(text.data());

  // The expectation, from the request's own fields.
  parseCommandFields(text.data(), 6);
  const bool referenceMatches = commandField(2).value == s.tolmReference;
  std::string setting = commandField(3).text.data();
  for (char& c : setting)
    if (c == '=') c = ' ';
  std::size_t start = setting.find_first_not_of(" \t\n\v\f\r");
  std::string key = start == std::string::npos ? "" : setting.substr(start, setting.find_first_of(" \t\n\v\f\r", start) - start);
  const bool expected = referenceMatches && lowered(key.substr(0, 127)) == "txrx";

  check(handled == (expected ? 1 : 0), "an NS request is handled exactly when its reference and key match");
  check(g_tolm.replies == handled, "a handled request sends one reply, a refused one none");
  check(s.mode == modeBefore || s.mode == MODE_RX_ONLY || s.mode == MODE_TXRX,
        "only the values 1 and 2 change the mode");
  if (handled) {
    check(g_tolm.lastReply.size() <= 383, "the reply fits its 384-byte work area");
    check(g_tolm.lastReply.rfind("NS ", 0) == 0, "the reply begins with NS");
  }
  return 0;
}
