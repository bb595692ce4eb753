// FakeTolm: window, message loop and answers.
#include "fake_tolm.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pellix::systest {

namespace {

// Plays Tolm for one driver: each message goes through handle, which records it, runs the test's
// whileHandling reaction and then answers. Recording comes first, so a waiting test can see a
// message whose sender is still held up. mutex_ guards the options, the record and the served
// process, which the message handlers, the test and the debugger thread share. It is released
// before reactions and sends, so a reaction may call back into the fake. serve must run before the
// driver's first locate, because locates from other processes are ignored.
constexpr char TOLM_CLASS[] = "PellixSystemTestTolm";

TolmMessage plainMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  TolmMessage received;
  received.message = message;
  received.wParam = wParam;
  received.lParam = lParam;
  return received;
}

}  // namespace

FakeTolm::FakeTolm(TolmOptions options)
    : options_(std::move(options)),
      window_(
          {TOLM_CLASS, "Tolm (system test)", WS_OVERLAPPEDWINDOW, 200, 100},
          [this](UINT message, WPARAM wParam, LPARAM lParam) {
            return handle(message, wParam, lParam);
          },
          static_cast<DWORD>(WAIT_LIMIT.count())) {}

FakeTolm::~FakeTolm() = default;

LRESULT FakeTolm::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  // One copy serves the whole of a plain message, so its text reading, reaction and answer agree
  // even if setOptions is called meanwhile.
  const TolmOptions options = [this] {
    std::lock_guard lock(mutex_);
    return options_;
  }();
  switch (message) {
    case MSG_LOCATE_TOLM:
    case MSG_LOCATE_TOLM_FALLBACK:
      return answerLocate(message, wParam, lParam);
    case WM_COPYDATA:
      return answerEnvelope(wParam, lParam);
    default:
      break;
  }
  TolmMessage received = plainMessage(message, wParam, lParam);
  // For these messages lParam is an address in the driver's memory and means nothing in this
  // process. The text is read before recording, so that a waiting test finds the entry complete.
  if (options.textMessages.count(message) && lParam) received.text = readDriverText(lParam);
  record(received);
  // The answer is returned only after the reaction, so a reaction that blocks also holds up a
  // driver waiting in its send.
  if (options.whileHandling) options.whileHandling(received);
  switch (message) {
    case MSG_GET_REFERENCE:
      return options.reference;
    case MSG_TOLM_REGISTER:
      return options.registerAnswer;
    default:
      return 0;
  }
}

LRESULT FakeTolm::answerLocate(UINT message, WPARAM driverWindow, LPARAM lParam) {
  const HWND driver = reinterpret_cast<HWND>(driverWindow);
  // A tool that looks for Tolm (pellixctl list --expect) is answered, and not recorded: it
  // is no driver.
  char className[32] = {};
  GetClassNameA(driver, className, sizeof className);
  // This check must precede fromOtherDriver, which would drop the tool as a foreign process. The
  // name has 17 characters and fits the buffer; a longer class name is cut at 31 and cannot match.
  if (message == MSG_LOCATE_TOLM && std::strcmp(className, "PellixTolmLocator") == 0) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(driver, MSG_TOLM_HERE, reinterpret_cast<WPARAM>(window()), 0, SMTO_NORMAL,
                        static_cast<UINT>(WAIT_LIMIT.count()), &ignored);
    return 0;
  }
  // Drivers of other tests may share the desktop and their broadcasts arrive here too; answering
  // them would tie them to the wrong Tolm.
  if (fromOtherDriver(driver)) return 0;
  const TolmMessage received = plainMessage(message, driverWindow, lParam);
  record(received);
  bool answer;
  std::function<void(const TolmMessage&)> reaction;
  {
    std::lock_guard lock(mutex_);
    // The two locates have separate switches, so a test can leave the first unanswered and still
    // answer the fallback.
    answer = message == MSG_LOCATE_TOLM ? options_.answerLocate : options_.answerLocateFallback;
    reaction = options_.whileHandling;
  }
  if (reaction) reaction(received);
  if (answer) {
    DWORD_PTR ignored = 0;
    // This goes out before the locate returns, so a driver waiting in its locate receives it
    // during that wait. A driver that does not take it delays the fake by at most WAIT_LIMIT.
    SendMessageTimeoutA(driver, MSG_TOLM_HERE, reinterpret_cast<WPARAM>(window()), 0, SMTO_NORMAL,
                        static_cast<UINT>(WAIT_LIMIT.count()), &ignored);
  }
  return 0;
}

LRESULT FakeTolm::answerEnvelope(WPARAM sender, LPARAM lParam) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  // The recorded lParam is only a number for reports: the structure behind it is gone after this
  // call, so everything needed later is copied out below.
  TolmMessage received = plainMessage(WM_COPYDATA, sender, lParam);
  std::vector<char> block;
  if (data) {
    received.envelope = true;
    received.envelopeMessage = static_cast<unsigned>(data->dwData >> 16) & 0xFFFF;
    received.envelopeWParam = static_cast<unsigned>(data->dwData & 0xFFFF);
    received.envelopeBytes = data->cbData;
    if (data->lpData && data->cbData) {
      const char* bytes = static_cast<const char*>(data->lpData);
      // block keeps all bytes for the reply, including those after the first NUL, while text ends
      // at that NUL.
      block.assign(bytes, bytes + data->cbData);
      received.text.assign(bytes, strnlen(bytes, data->cbData));
    }
  }
  record(received);
  std::uint16_t result;
  std::function<void(const TolmMessage&)> reaction;
  {
    std::lock_guard lock(mutex_);
    result = options_.envelopeResult;
    reaction = options_.whileHandling;
  }
  if (reaction) reaction(received);
  COPYDATASTRUCT reply{};
  // result has 16 bits, so it cannot reach into the message number in the upper half.
  reply.dwData = (static_cast<ULONG_PTR>(MSG_COPYDATA_REPLY) << 16) | result;
  reply.cbData = static_cast<DWORD>(block.size());
  reply.lpData = block.empty() ? nullptr : block.data();
  DWORD_PTR ignored = 0;
  // The reply is sent before this handler returns, while the sender is still waiting in its own
  // send; EnvelopeClient relies on the same order from the driver.
  SendMessageTimeoutA(reinterpret_cast<HWND>(sender), WM_COPYDATA,
                      reinterpret_cast<WPARAM>(window()), reinterpret_cast<LPARAM>(&reply),
                      SMTO_NORMAL, static_cast<UINT>(WAIT_LIMIT.count()), &ignored);
  return 1;
}

bool FakeTolm::fromOtherDriver(HWND window) const {
  DWORD served;
  {
    std::lock_guard lock(mutex_);
    served = driverProcessId_;
  }
  // Until the driver under test exists, every locate is another test's driver: the
  // process is announced as soon as it is created, before it can run.
  if (!served) return true;
  // owner stays 0 for a window that is already gone, which differs from the served id and so
  // counts as foreign.
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return owner != served;
}

std::string FakeTolm::readDriverText(LPARAM address) const {
  HANDLE process;
  {
    std::lock_guard lock(mutex_);
    process = driverProcess_;
  }
  if (!process) return {};
  // Read in small pieces: a piece that runs past the end of the mapped memory fails
  // as a whole, so the last piece is read byte by byte.
  std::string text;
  auto at = static_cast<std::uintptr_t>(address);
  // The limit of 1024 pieces of 64 bytes stops a read that meets no NUL, such as one from a wrong
  // address.
  while (text.size() < 65536) {
    char piece[64];
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<LPCVOID>(at), piece, sizeof piece, &got)) {
      // The count starts again because the failed call may have changed it. With 40 readable bytes
      // left, the loop reads those 40 and stops at the next; with an unreadable address it stays
      // 0.
      got = 0;
      while (got < sizeof piece && ReadProcessMemory(process, reinterpret_cast<LPCVOID>(at + got),
                                                     piece + got, 1, nullptr))
        ++got;
    }
    const std::size_t length = strnlen(piece, got);
    text.append(piece, length);
    // A short piece means that a NUL was found or the memory ended. A text of 100 characters takes
    // one full piece and then 36.
    if (length < sizeof piece) break;
    at += sizeof piece;
  }
  return text;
}

void FakeTolm::record(TolmMessage message) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(message));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  changed_.notify_all();
}

void FakeTolm::setOptions(const TolmOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

void FakeTolm::serve(DWORD driverProcessId, HANDLE driverProcess) {
  // The id and the handle change under one lock, so no reader sees a new id with an old handle.
  // Nothing here closes the handle; it must stay open as long as texts are read.
  std::lock_guard lock(mutex_);
  driverProcessId_ = driverProcessId;
  driverProcess_ = driverProcess;
}

std::vector<TolmMessage> FakeTolm::messages() const {
  std::lock_guard lock(mutex_);
  // The caller gets a copy and can walk through it while further messages arrive.
  return received_;
}

std::vector<TolmMessage> FakeTolm::messages(UINT message) const {
  std::vector<TolmMessage> found;
  std::lock_guard lock(mutex_);
  std::copy_if(received_.begin(), received_.end(), std::back_inserter(found),
               [&](const TolmMessage& m) { return m.message == message; });
  return found;
}

std::optional<TolmMessage> FakeTolm::waitForMessage(UINT message,
                                                    std::chrono::milliseconds limit) const {
  std::optional<TolmMessage> found;
  waitFor(
      [&](const std::vector<TolmMessage>& all) {
        const auto hit = std::find_if(all.begin(), all.end(),
                                      [&](const TolmMessage& m) { return m.message == message; });
        // The hit is copied while the lock is held, since a later message may move the vector's
        // storage. The search starts at the first message ever received, so a second wait for the
        // same number returns the same message at once.
        if (hit != all.end()) found = *hit;
        return found.has_value();
      },
      limit);
  return found;
}

bool FakeTolm::waitFor(const std::function<bool(const std::vector<TolmMessage>&)>& done,
                       std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before any waiting, so messages that came earlier count. done runs
  // with mutex_ held and must not call messages or setOptions, which would lock it again.
  return changed_.wait_for(lock, limit, [&] { return done(received_); });
}

}  // namespace pellix::systest
