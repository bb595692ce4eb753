// Fuzz target: the main window procedure, driven by a sequence of messages decoded from
// the input, against a started driver with real data files (locks enabled, a secondary
// file) and a Tolm, an external driver, an external control and a stranger in the world.
//
// Each step is one of: a plain message as another process sends it (any wParam and
// lParam, never honoured as an address); a message handled on the driver's own thread
// with a fuzzer-made text in a 513-byte block (handleOwnMessage); a text or number
// envelope sent through the platform from a window of the world; an interface library
// delivery; or an operator action on the panel. The fake processes may run the next
// step while the driver waits inside a send to them (nesting).
//
// With flag 0x04 of the third byte, each platform call that can dispatch sent messages (the
// sends, the boxes, the panel dialog, the printing calls) may run the next step while it
// waits, as Windows does; with 0x08 as well during the start-up. With flag 0x20 the file
// calls fail from a drawn call on (test_files.cpp's injector). With flag 0x80 up to 66
// printer lines are held before the first step, so that a page can fill up. Envelope and
// library message numbers are drawn from the whole 16-bit range, the system's own numbers
// below WM_USER among them: the test platform fails the run when one of those reaches the
// default handling.
//
// After each step and at each such call: the held printer lines within their buffer, each
// ended inside its 67 bytes, and shown one for one in the printer list; no page started
// inside another; the file list at 32 lines at most. After each input: rxCount equals the commands that reached the
// received-command entry, and the rig checks both data files (exact size, zero at byte 255
// of every record, text then zeros) and the lock file (4096 bytes after the closing save).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/dispatcher.h"
#include "driver/driver_state.h"
#include "fuzz_rig.h"
#include "messaging/main_window.h"
#include "messaging/messages.h"
#include "resources/resource_ids.h"
#include "test_platform.h"
#include "ui/panel.h"

namespace {

using namespace pellix;
using pellix::fuzz::check;
using pellix::testing::world;

constexpr std::uint32_t kMessages[] = {1,    2,    16,   74,   273,  2032, 2074, 2119, 2120,
                                       2121, 2123, 2175, 2179, 2180, 2181, 2189, 2190, 2723,
                                       2724, 2725, 2726, 2727, 2731, 2732, 2733, 2777, 2778,
                                       49154, 49164, 49165, 49238};
constexpr std::uintptr_t kMenuItems[] = {IDM_EXIT, IDM_KEYBOARD_ENABLE, IDM_SLOT,  IDM_INFO,
                                         IDM_STORE, IDM_LOCK,           IDM_ABOUT, 0};
constexpr int kMaxSteps = 48;
constexpr int kMaxDepth = 3;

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

bool namesLink(std::uint32_t message) {
  return message == MSG_TOLM_HERE || message == MSG_PEER_ATTACH || message == MSG_PEER_ATTACH_LIBRARY ||
         message == MSG_CONTROL_ATTACH;
}

class Runner {
 public:
  Runner(fuzz::Input& in, fuzz::Rig& rig) : in_(in), rig_(rig) {}

  // The re-entry hook, installed in the fresh world before the start-up when `duringStart`.
  void installReentry() {
    current_ = this;
    world().onDispatch = &Runner::dispatching;
  }

  void run(bool nesting) {
    for (fuzz::FakeWindow* w : {&rig_.tolm, &rig_.externalDriver, &rig_.externalControl, &rig_.stranger}) {
      w->onReceive = nesting ? &Runner::nested : nullptr;
    }
    current_ = this;
    world().onLibraryReceive = &Runner::receiveEntry;
    while (!in_.empty() && steps_ < kMaxSteps) step();
    current_ = nullptr;
    world().onLibraryReceive = nullptr;
    world().onDispatch = nullptr;
  }
  std::int32_t expectedRx() const { return expectedRx_; }

  // Printer lines held before the steps, so that a page can fill up within them.
  void holdPrinterLines(int count) {
    for (int i = 0; i < count; ++i) {
      ++expectedRx_;
      receiveCommand(("IH 0 'held " + std::to_string(i) + "' 0").c_str());
    }
  }

  // The counts and buffers that must stay in their ranges whenever other messages can run.
  void checkRanges(bool betweenCommands) {
    const DriverState& s = state();
    fuzz::check(s.printLineCount >= 0 && s.printLineCount <= PRINT_LINES,
                "printLineCount within 0..67");
    if (betweenCommands)
      fuzz::check(s.printLineCount < PRINT_LINES, "a full page is printed before its command ends");
    for (const auto& line : s.printBuffer)
      fuzz::check(std::memchr(line.data(), 0, line.size()) != nullptr,
                  "every held printer line ends inside its buffer");
    // Lines held before the panel was made (a nested IH during the start-up) are not shown.
    if (!s.panelWindow && s.printLineCount > 0) printerListComplete_ = false;
    if (s.panelWindow && printerListComplete_)
      fuzz::check(
          world().lists[IDC_PRINTER_LIST].size() == static_cast<std::size_t>(s.printLineCount),
          "the printer list shows the held lines, one for one");
    if (s.panelWindow)
      fuzz::check(world().lists[IDC_FILE_LIST].size() <= 32,
                  "the file list keeps 32 lines at most");
    fuzz::check(s.rxCount >= 0 && s.txCount >= 0, "the counters are not negative");
    fuzz::check(world().printDocumentsOpen <= 1, "no page is started inside another");
  }

 private:
  // Whether the next step runs now, nested: most waits just end.
  bool nestHere() {
    if (depth_ >= kMaxDepth || in_.empty() || steps_ >= kMaxSteps) return false;
    return in_.u8() % 4 == 0;
  }

  static void nested(fuzz::FakeWindow&, std::uint32_t) {
    Runner* r = current_;
    if (r && r->nestHere()) r->step();
  }

  static void dispatching(testing::Dispatching) {
    Runner* r = current_;
    if (!r) return;
    // A send of another process's (an envelope step) is not a wait of the driver's: before it
    // delivers, the driver is not inside anything.
    if (r->otherProcessSending_) {
      r->otherProcessSending_ = false;
      return;
    }
    r->checkRanges(false);
    if (r->nestHere()) r->step();
  }

  // A fuzzer-made command or text: a template of the command language, or raw bytes.
  std::string text() {
    const std::uint8_t pick = in_.u8();
    auto slot = [&] { return std::to_string(static_cast<int>(in_.u16() % 4100) - (in_.u8() == 0xFF ? 5000 : 0)); };
    auto device = [&] { return in_.u8() < 240 ? std::string("5") : std::to_string(static_cast<std::int8_t>(in_.u8())); };
    switch (pick % 10) {
      case 0: return "IW " + device() + " '" + in_.lengthPrefixed() + "' " + slot();
      case 1: return "IP " + device() + " " + slot() + " " + slot() + " " + std::to_string(in_.u16());
      case 2: return "IQ " + device() + " " + slot() + " " + slot() + " " + std::to_string(in_.u16());
      case 3: return "IL " + device() + " " + slot() + " " + slot() + " " + std::to_string(static_cast<std::int16_t>(in_.u16()));
      case 4: return "IF " + device() + " " + std::to_string(in_.u8() & 1) + " log" + std::to_string(in_.u8() % 4) + " '" + in_.lengthPrefixed() + "'";
      case 5: return "IH " + std::to_string(in_.u8() % 3 == 0) + " '" + in_.lengthPrefixed() + "'";
      case 6: return "NS " + device() + " " + (in_.u8() < 200 ? std::string("1234") : std::to_string(in_.u32())) +
                     " 'TXRX=" + std::to_string(in_.u8() % 6) + "' " + in_.lengthPrefixed();
      default: return in_.lengthPrefixed();
    }
  }

  std::uint32_t message() {
    const std::uint8_t pick = in_.u8();
    if (pick < 232) return kMessages[pick % (sizeof kMessages / sizeof kMessages[0])];
    if (pick < 244) return in_.u16() % 0x400u;  // the system's own: WM_GETTEXT, WM_SETTEXT...
    return in_.u32();
  }

  // As an envelope or the interface library carries it: 16 bits.
  std::uint32_t carriedMessage() { return message() & 0xFFFFu; }

  WindowHandle window() {
    switch (in_.u8() % 7) {
      case 0: return rig_.tolm.window;
      case 1: return rig_.externalDriver.window;
      case 2: return rig_.externalControl.window;
      case 3: return rig_.stranger.window;
      case 4: return fuzz::avoid().selfLink ? rig_.stranger.window : rig_.driver();
      case 5: return 0;
      default: return 0xDEAD0;
    }
  }

  std::uintptr_t wParam() {
    switch (in_.u8() % 8) {
      case 0: return static_cast<std::uintptr_t>(in_.u64());
      case 1: return window();
      case 2: return (in_.u16() % 4100) | (in_.u8() & 1 ? 0x8000u : 0u);
      case 3: return in_.u8() % 7;
      case 4: return kMenuItems[in_.u8() % (sizeof kMenuItems / sizeof kMenuItems[0])];
      case 5: return 0;
      case 6: return in_.u16();
      default: return in_.u32();
    }
  }

  std::intptr_t lParam() {
    switch (in_.u8() % 8) {
      case 0: return fuzz::DEVICE;
      case 1: return fuzz::DEVICE | 0x8000;
      case 2: return fuzz::DEVICE | 0x4000;
      case 3: return static_cast<std::intptr_t>(in_.u64());
      case 4: return in_.u16();
      case 5: return 0;
      case 6: return -1;
      default: return static_cast<std::intptr_t>(in_.u32());
    }
  }

  // Counts what a message, as handleMessage sees it, will hand to the received-command
  // entry. Read just before it is delivered: each road tests its links before its first send.
  void expect(std::uint32_t message, std::uintptr_t wParam, bool hasText) {
    const DriverState& s = state();
    if (hasText && message == MSG_COMMAND_TEXT && !s.externalControl.window) ++expectedRx_;
    if (hasText && message == MSG_EXECUTE_COMMAND) ++expectedRx_;
    if (message == MSG_WM_COMMAND && wParam == IDM_STORE && s.keyboardEnabled) expectStore();
  }
  void expectStore() {
    const DriverState& s = state();
    if (s.panelSlot >= 1 && s.panelSlot <= SLOT_COUNT && !s.externalControl.window) ++expectedRx_;
  }

  void step() {
    ++steps_;
    ++depth_;
    const std::uint8_t kind = in_.u8();
    switch (kind % 8) {
      case 0: case 1: plainMessage(); break;
      case 2: ownMessage(); break;
      case 3: textEnvelope(); break;
      case 4: numberEnvelope(); break;
      case 5: libraryDelivery(); break;
      default: operatorOrLinks(); break;
    }
    --depth_;
    checkRanges(depth_ == 0);
    if (depth_ == 0) world().deliveries.clear();
  }

  // From another process: no lParam is an address in the driver. WM_COPYDATA is marshalled
  // by the system, so it goes as a real envelope.
  void plainMessage() {
    const std::uint32_t m = message();
    const std::uintptr_t w = wParam();
    const std::intptr_t l = lParam();
    if (m == MSG_WM_COPYDATA) return textEnvelope();
    if (fuzz::avoid().selfLink && namesLink(m) && w == rig_.driver()) return;
    expect(m, w, false);
    world().deliver(rig_.driver(), m, w, l);
  }

  void ownMessage() {
    const std::uint32_t m = message();
    const std::uintptr_t w = wParam();
    char block[fuzz::TEXT_BLOCK_BYTES];
    std::intptr_t l;
    if (isTextMessage(m)) {
      fuzz::fillTextBlock(block, text());
      rig_.logFilesMayExist = true;
      l = reinterpret_cast<std::intptr_t>(block);
    } else {
      l = lParam();
    }
    if (fuzz::avoid().selfLink && namesLink(m) && w == rig_.driver()) return;
    expect(m, w, isTextMessage(m));
    handleOwnMessage(m, w, l);
  }

  fuzz::FakeWindow& sender() {
    switch (in_.u8() % 4) {
      case 0: return rig_.tolm;
      case 1: return rig_.externalDriver;
      case 2: return rig_.externalControl;
      default: return rig_.stranger;
    }
  }

  void sendAsAnotherProcess(const fuzz::FakeWindow& from, std::uint32_t dwData, const char* block,
                            std::uint32_t size) {
    otherProcessSending_ = true;
    platform::sendCopyData(rig_.driver(), from.window, dwData, block, size);
    otherProcessSending_ = false;
  }

  void textEnvelope() {
    const std::uint32_t m = carriedMessage();
    const std::uint16_t w = static_cast<std::uint16_t>(wParam());
    fuzz::FakeWindow& from = sender();
    char block[fuzz::TEXT_BLOCK_BYTES];
    fuzz::fillTextBlock(block, text());
    rig_.logFilesMayExist = true;
    if (fuzz::avoid().selfLink && namesLink(m) && w == rig_.driver()) return;
    expect(m, w, m != MSG_WM_COPYDATA && m != MSG_COPYDATA_REPLY);
    sendAsAnotherProcess(from, (m << 16) | w, block, sizeof block);
  }

  void numberEnvelope() {
    const std::uint32_t m = carriedMessage();
    const std::uint16_t w = static_cast<std::uint16_t>(wParam());
    fuzz::FakeWindow& from = sender();
    const std::uint32_t number = static_cast<std::uint32_t>(lParam());
    if (fuzz::avoid().numberText && isTextMessage(m)) return;
    if (fuzz::avoid().selfLink && namesLink(m) && w == rig_.driver()) return;
    char block[ENVELOPE_NUMBER_BYTES] = {};
    std::snprintf(block, sizeof block, "%08lx", static_cast<unsigned long>(number));
    expect(m, w, false);
    sendAsAnotherProcess(from, (m << 16) | w, block, sizeof block);
  }

  // The interface library's receive entry unpacks a delivery into a block of its own and
  // hands it to the window procedure on the driver's thread.
  void libraryDelivery() {
    char block[fuzz::TEXT_BLOCK_BYTES];
    const std::uint32_t m = carriedMessage();
    const std::uintptr_t w = wParam();
    const bool textual = isTextMessage(m);
    std::intptr_t l = lParam();
    if (textual) {
      fuzz::fillTextBlock(block, text());
      rig_.logFilesMayExist = true;
      l = reinterpret_cast<std::intptr_t>(block);
    }
    if (fuzz::avoid().selfLink && namesLink(m) && w == rig_.driver()) return;
    const Pending saved = pending_;
    pending_ = {true, m, w, l, textual};
    // As the library does: the 2074 names the delivery and says whether it is a text.
    const std::uint32_t sequence = in_.u32() & LIBRARY_DELIVERY_SEQUENCE_MASK;
    world().deliver(rig_.driver(), MSG_LIBRARY_DELIVERY, in_.u32(),
                    static_cast<std::intptr_t>(sequence | (textual ? LIBRARY_DELIVERY_TEXT : 0u)));
    pending_ = saved;
  }

  static std::intptr_t receiveEntry(WindowHandle main, std::uintptr_t, std::intptr_t) {
    Runner* r = current_;
    if (!r || !r->pending_.armed) return 0;
    const Pending p = r->pending_;
    r->pending_.armed = false;  // one delivery per receive
    if (p.message == MSG_WM_COPYDATA) return 1;  // never a real COPYDATASTRUCT here
    r->expect(p.message, p.wParam, p.textual);
    return world().deliver(main, p.message, p.wParam, p.lParam);
  }

  void operatorOrLinks() {
    switch (in_.u8() % 9) {
      case 0:
        world().panelText(IDC_SLOT_TEXT) = text();
        break;
      case 1:
        world().listSelections[IDC_SLOT_LIST] = static_cast<int>(in_.u16() % 4100) - 1;
        panelCommand(IDC_SLOT_LIST);
        break;
      case 2:
        expectStore();
        panelCommand(IDC_STORE);
        break;
      case 3: panelCommand(IDC_LOCK_STATUS); break;
      case 4:
        world().deliver(rig_.driver(), in_.u8() & 1 ? MSG_PEER_ATTACH : MSG_PEER_ATTACH_LIBRARY,
                        rig_.externalDriver.window, fuzz::DEVICE);
        break;
      case 5: world().deliver(rig_.driver(), MSG_CONTROL_ATTACH, rig_.externalControl.window, fuzz::DEVICE); break;
      case 6: world().deliver(rig_.driver(), MSG_PEER_DETACH, 0, fuzz::DEVICE); break;
      case 7: world().deliver(rig_.driver(), MSG_CONTROL_DETACH, 0, fuzz::DEVICE); break;
      default: {
        // A peer process ends without detaching.
        fuzz::FakeWindow& gone = in_.u8() & 1 ? rig_.externalDriver : rig_.externalControl;
        world().removeWindow(gone.window);
        break;
      }
    }
  }

  struct Pending {
    bool armed = false;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    bool textual = false;
  };
  Pending pending_;
  fuzz::Input& in_;
  fuzz::Rig& rig_;
  int steps_ = 0;
  int depth_ = 0;
  bool printerListComplete_ = true;
  bool otherProcessSending_ = false;
  std::int32_t expectedRx_ = 0;
  static Runner* current_;
};

Runner* Runner::current_ = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  pellix::fuzz::prepareProcess(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::Rig& rig = fuzz::Rig::instance();
  fuzz::RigOptions options = fuzz::decodeOptions(in.u8());
  const std::uint8_t more = in.u8();
  const std::uint8_t flags = in.u8();
  options.realPanel = (more & 0x0F) == 0;
  const std::uint8_t transports[4] = {TRANSPORT_COPYDATA, TRANSPORT_DIRECT, TRANSPORT_LIBRARY, TRANSPORT_COPYDATA};
  options.tolmTransport = transports[(more >> 4) & 3];
  Runner runner(in, rig);
  const bool reentry = (flags & 0x04) != 0;
  rig.start(options, [&] {
    if (reentry && (flags & 0x08)) runner.installReentry();
  });
  // A printer takes the pages, unless flag 0x40 says there is none.
  if (!(flags & 0x40)) world().printerHandle = 0x77;
  rig.externalDriver.answer = (more & 0x40) ? 0 : 1;
  rig.externalControl.answer = (more & 0x80) ? 0 : 1;
  world().onLibrarySend = [answer = rig.externalDriver.answer](const testing::LibrarySend&) { return answer; };

  if (reentry) runner.installReentry();
  if (flags & 0x80) runner.holdPrinterLines(in.u8() % PRINT_LINES);
  // With flag 0x20 a file call fails: the one a drawn count after the start, and with the
  // count's low bit every one after it too (a disk gone). The checks at the end hold all
  // the same: a failed call never leaves a data file shorter or a record out of shape.
  if (flags & 0x20) {
    const std::uint8_t after = in.u8();
    world().fileFaults.failingCall = world().fileFaults.calls + 1 + (after >> 1);
    world().fileFaults.failFromThere = (after & 1) != 0;
  }
  runner.run((flags & 1) != 0);
  if (state().rxCount != runner.expectedRx()) {
    std::fprintf(stderr, "rxCount %d, commands received %d\n", state().rxCount, runner.expectedRx());
    check(false, "rxCount equals the number of commands received");
  }
  rig.finish();
  return 0;
}
