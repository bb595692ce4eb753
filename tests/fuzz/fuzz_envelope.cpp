// Fuzz target: received copy-data envelopes. A started driver with real data files gets
// up to four envelopes from a window of the world, through the platform, each with any
// dwData and any cbData from 0 to 100,000 (a real block of that size, with or without a
// NUL, or no block at all). Every request envelope must be answered last by a reply
// envelope to its sender, of 16 bytes for a number and 513 for a text, and the data and
// lock files must keep their shape.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "fuzz_rig.h"
#include "messaging/messages.h"
#include "test_platform.h"

namespace {

using namespace pellix;
using pellix::fuzz::check;
using pellix::testing::world;

bool isTextMessage(std::uint32_t message) {
  switch (message) {
    case MSG_NS_REQUEST: case MSG_NS_REQUEST_RELAY: case MSG_NS_REPLY: case MSG_COMMAND_TEXT:
    case MSG_SLOT_WRITE: case MSG_SLOT_READ: case MSG_SLOT_WRITE_SILENT: case MSG_EXECUTE_COMMAND:
    case MSG_SLOT_READ_IN_RANGE:
      return true;
    default:
      return false;
  }
}

// The block's size: mostly around the sizes that mean something, sometimes anything.
std::uint32_t blockSize(fuzz::Input& in) {
  static const std::uint32_t sizes[] = {0, 1, 15, 16, 17, 256, 257, 511, 512, 513, 514, 100000};
  const std::uint8_t pick = in.u8();
  if (pick < 200) return sizes[pick % (sizeof sizes / sizeof sizes[0])];
  return in.u32() % 100001;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  pellix::fuzz::prepareProcess(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::Rig& rig = fuzz::Rig::instance();
  fuzz::RigOptions options = fuzz::decodeOptions(in.u8());
  rig.start(options);

  const int envelopes = 1 + in.u8() % 4;
  for (int n = 0; n < envelopes && !in.empty(); ++n) {
    std::uint32_t dwData = in.u32();
    // Mostly a message the driver knows, in the high 16 bits.
    static const std::uint16_t known[] = {2032, 2119, 2120, 2121, 2123, 2175, 2179, 2180, 2181,
                                          2189, 2190, 2723, 2724, 2725, 2726, 2727, 2731, 2732,
                                          2733, 2777, 2778, 2984, 74, 1, 2, 16, 273, 2074};
    const std::uint8_t pick = in.u8();
    if (pick < 224)
      dwData = (static_cast<std::uint32_t>(known[pick % (sizeof known / sizeof known[0])]) << 16) |
               (dwData & 0xFFFFu);
    const std::uint32_t cb = blockSize(in);
    const std::uint8_t flags = in.u8();
    const std::string bytes = in.lengthPrefixed();
    std::vector<char> block(cb);
    for (std::uint32_t i = 0; i < cb; ++i)
      block[i] = bytes.empty() ? 'A' : bytes[i % bytes.size()];
    if (flags & 1) {
      for (char& c : block)
        if (c == 0) c = 'x';  // a block without any NUL
    } else if (cb) {
      block[cb - 1] = 0;
    }
    for (char& c : block)
      if (c == '/' || c == '\\') c = '_';  // "IF" may only make log files in the working folder
    rig.logFilesMayExist = true;
    const std::uint32_t message = dwData >> 16;
    if (fuzz::avoid().numberText && cb == ENVELOPE_NUMBER_BYTES && isTextMessage(message)) continue;
    if (fuzz::avoid().selfLink && (message == MSG_TOLM_HERE || message == MSG_PEER_ATTACH ||
                                   message == MSG_CONTROL_ATTACH || message == MSG_PEER_ATTACH_LIBRARY))
      continue;

    fuzz::FakeWindow& sender = (flags & 2) ? rig.tolm : rig.stranger;
    const int repliesBefore = sender.repliesReceived;
    const bool noBlock = (flags & 4) && cb == 0;
    world().deliveries.clear();
    const std::intptr_t result = platform::sendCopyData(rig.driver(), sender.window, dwData,
                                                        noBlock ? nullptr : block.data(), cb);
    check(result == 1, "the driver answers WM_COPYDATA with 1");
    if (message == MSG_COPYDATA_REPLY) {
      check(sender.repliesReceived == repliesBefore, "a reply envelope is never answered");
      check(state().lastReplyResult == static_cast<std::int32_t>(dwData & 0xFFFFu),
            "a reply's result is stored");
      continue;
    }
    check(sender.repliesReceived > repliesBefore, "a request envelope is answered");
    const testing::Delivery& last = world().deliveries.back();
    check(last.copyData && last.target == sender.window && (last.dwData >> 16) == MSG_COPYDATA_REPLY,
          "the reply envelope is the last thing the request sends");
    const bool number = cb == ENVELOPE_NUMBER_BYTES && !noBlock;
    check(sender.lastReplySize == (number ? ENVELOPE_NUMBER_BYTES : ENVELOPE_TEXT_BYTES),
          "a reply block is 16 bytes for a number, 513 for a text");
    check(sender.lastReplyBlock.back() == 0, "a reply block ends in a NUL");
  }
  rig.finish();
  return 0;
}
