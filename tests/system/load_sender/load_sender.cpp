// load-sender.exe: one sender or the poller of the load test (reliability_load_test.cpp), run
// as a process of its own so that the driver is loaded by several processes at once.
//
//   load-sender send DRIVER DEVICE SENDER COUNT   the writes 0..COUNT-1 of SENDER (load_plan.h)
//   load-sender poll DRIVER DEVICE STOPFILE       "IP" commands over load_plan's ranges, with
//                                                 its tag, until STOPFILE exists
//   load-sender soak DRIVER DEVICE SENDER SECONDS the writes of SENDER, one after the other,
//                                                 for SECONDS; each waits up to 30 s
//   load-sender retry DRIVER DEVICE COUNT MS      COUNT writes, each to its own slot
//                                                 (retryWrite), each sent with a time-out of MS,
//                                                 the next one at once after a time-out, as an
//                                                 impatient client does; one line
//                                                 "accepted SLOT" per write answered 1
// DRIVER is the driver's window in hex. Every command goes as a copy-data envelope (2189) and
// waits for the driver's reply envelope. The last line printed is the account:
//   "sent 1500 accepted 1500"   or   "polls 812 slots 16240"   or
//   "soak writes 9000 accepted 9000 unanswered 0 longest-ms 41"   or
//   "attempts 300 accepted 41 refused 12 timeouts 240 unanswered 7"
// Exit codes: 0 done, 1 bad command line, 2 a send failed or had no reply.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "load_plan.h"
#include "messaging/messages.h"

namespace {

bool g_replied = false;
unsigned g_result = 0;
// The text the last reply envelope carried back: a reply to an earlier send that timed out
// can arrive during a later one, and must not be taken for its answer.
std::string g_replyText;

LRESULT CALLBACK replyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (data && (data->dwData >> 16) == MSG_COPYDATA_REPLY) {
    g_replied = true;
    g_result = static_cast<unsigned>(data->dwData & 0xFFFF);
    const char* text = static_cast<const char*>(data->lpData);
    g_replyText = text && data->cbData > 0 ? std::string(text, strnlen(text, data->cbData)) : "";
  }
  return 1;
}

HWND makeReplyWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &replyProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "PellixLoadSender";
  RegisterClassA(&windowClass);
  return CreateWindowExA(0, "PellixLoadSender", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// One command in a text envelope; the reply's result, or -1 without an answer or a reply.
int sendCommand(HWND driver, HWND ours, const std::string& command) {
  char block[ENVELOPE_TEXT_BYTES] = {};
  std::memcpy(block, command.data(), std::min<std::size_t>(command.size(), sizeof block - 1));
  COPYDATASTRUCT envelope{static_cast<ULONG_PTR>(MSG_COMMAND_TEXT) << 16, sizeof block, block};
  g_replied = false;
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(driver, WM_COPYDATA, reinterpret_cast<WPARAM>(ours),
                           reinterpret_cast<LPARAM>(&envelope), SMTO_NORMAL, 20000, &answer) ||
      !g_replied)
    return -1;
  return static_cast<int>(g_result);
}

enum Outcome { TIMED_OUT, UNANSWERED, REFUSED, ACCEPTED };

// Sends `command` once with a time-out of `ms`: unanswered when the send returned without
// a reply of its own, else the reply envelope's result.
Outcome sendOnce(HWND driver, HWND ours, const std::string& command, unsigned ms) {
  char block[ENVELOPE_TEXT_BYTES] = {};
  std::memcpy(block, command.data(), std::min<std::size_t>(command.size(), sizeof block - 1));
  COPYDATASTRUCT envelope{static_cast<ULONG_PTR>(MSG_COMMAND_TEXT) << 16, sizeof block, block};
  g_replied = false;
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(driver, WM_COPYDATA, reinterpret_cast<WPARAM>(ours),
                           reinterpret_cast<LPARAM>(&envelope), SMTO_NORMAL, ms, &answer))
    return TIMED_OUT;
  if (!g_replied || g_replyText != command) return UNANSWERED;
  return g_result == 1 ? ACCEPTED : REFUSED;
}

// Every attempt is a write of its own (slot and text from retryWrite), so that an attempt
// answered 1 can be checked on disk whatever became of the others.
int runRetrier(HWND driver, HWND ours, int device, int count, unsigned ms) {
  int outcomes[ACCEPTED + 1] = {};
  for (int i = 0; i < count; ++i) {
    const pellix::loadplan::PlannedWrite write = pellix::loadplan::retryWrite(i);
    const std::string command = pellix::loadplan::writeCommand(device, write);
    const Outcome outcome = sendOnce(driver, ours, command, ms);
    ++outcomes[outcome];
    if (outcome == ACCEPTED) std::printf("accepted %d\n", write.slot);
  }
  std::printf("attempts %d accepted %d refused %d timeouts %d unanswered %d\n", count,
              outcomes[ACCEPTED], outcomes[REFUSED], outcomes[TIMED_OUT], outcomes[UNANSWERED]);
  return 0;
}

int runSender(HWND driver, HWND ours, int device, int sender, int count) {
  int accepted = 0;
  for (int i = 0; i < count; ++i) {
    const int result =
        sendCommand(driver, ours, pellix::loadplan::writeCommand(device, pellix::loadplan::plannedWrite(sender, i)));
    if (result < 0) {
      std::printf("no reply to write %d\n", i);
      return 2;
    }
    if (result == 1) ++accepted;
  }
  std::printf("sent %d accepted %d\n", count, accepted);
  return 0;
}

// Writes for `seconds`, each send bounded by SOAK_SEND_LIMIT_MS; counts the writes, those
// answered 1, those without an answer in time, and the longest wait for one.
constexpr unsigned SOAK_SEND_LIMIT_MS = 30000;

int runSoak(HWND driver, HWND ours, int device, int sender, int seconds) {
  const ULONGLONG end = GetTickCount64() + 1000ull * static_cast<ULONGLONG>(seconds);
  long writes = 0, accepted = 0, unanswered = 0;
  ULONGLONG longest = 0;
  for (int i = 0; GetTickCount64() < end; ++i) {
    const std::string command = pellix::loadplan::writeCommand(
        device, pellix::loadplan::plannedWrite(sender, i % 100000));
    const ULONGLONG before = GetTickCount64();
    const Outcome outcome = sendOnce(driver, ours, command, SOAK_SEND_LIMIT_MS);
    longest = std::max(longest, GetTickCount64() - before);
    ++writes;
    accepted += outcome == ACCEPTED;
    unanswered += outcome == TIMED_OUT || outcome == UNANSWERED;
  }
  std::printf("soak writes %ld accepted %ld unanswered %ld longest-ms %llu\n", writes, accepted,
              unanswered, static_cast<unsigned long long>(longest));
  return 0;
}

int runPoller(HWND driver, HWND ours, int device, const char* stopFile) {
  long slots = 0;
  int polls = 0;
  while (GetFileAttributesA(stopFile) == INVALID_FILE_ATTRIBUTES && polls < 100000) {
    int first = 0, last = 0;
    pellix::loadplan::pollRange(polls, first, last);
    const std::string command = "IP " + std::to_string(device) + " " + std::to_string(first) + " " +
                                std::to_string(last) + " " +
                                std::to_string(pellix::loadplan::POLL_TAG);
    if (sendCommand(driver, ours, command) < 0) {
      std::printf("no reply to poll %d\n", polls);
      return 2;
    }
    ++polls;
    slots += last - first + 1;
    Sleep(10);
  }
  std::printf("polls %d slots %ld\n", polls, slots);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 5) {
    std::fputs("usage: load-sender send DRIVER DEVICE SENDER COUNT | poll DRIVER DEVICE STOPFILE"
        " | soak DRIVER DEVICE SENDER SECONDS | retry DRIVER DEVICE COUNT MS\n",
               stderr);
    return 1;
  }
  const std::string mode = argv[1];
  HWND driver = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
  const int device = std::atoi(argv[3]);
  HWND ours = makeReplyWindow();
  if (!ours) return 2;
  if (mode == "send" && argc == 6) return runSender(driver, ours, device, std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "poll" && argc == 5) return runPoller(driver, ours, device, argv[4]);
  if (mode == "soak" && argc == 6)
    return runSoak(driver, ours, device, std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "retry" && argc == 6)
    return runRetrier(driver, ours, device, std::atoi(argv[4]),
                      static_cast<unsigned>(std::atoi(argv[5])));
  std::fputs("bad command line\n", stderr);
  return 1;
}
