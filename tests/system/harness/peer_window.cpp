// TestPeer and Timeline: in-process peers that record into one shared order.
#include "peer_window.h"

#include <cstdio>
#include <cstring>

#include "messaging/messages.h"
#include "wait.h"

namespace pellix::systest {

namespace {

constexpr char PEER_CLASS[] = "PellixSystemTestPeer";

}  // namespace

void Timeline::add(TimelineEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

// Returns a copy made under the lock, so callers can walk through it while peers go on adding
// events.
std::vector<TimelineEvent> Timeline::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> Timeline::described() const {
  std::vector<std::string> lines;
  for (const auto& e : events()) {
    // Two 32-bit numbers take at most 10 digits each; with two spaces and the null that is 23
    // characters.
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, " %u %u", e.message, e.wParam);
    std::string line = e.who;
    line += numbers;
    if (e.envelope) {
      line += " '";
      line += e.text;
      line += '\'';
    }
    lines.push_back(line);
  }
  return lines;
}

// The handler uses name_ and timeline_, so both must be ready before the window can receive a
// message, and the timeline must outlive the peer. HWND_MESSAGE makes a message-only window, which
// broadcasts do not reach.
TestPeer::TestPeer(std::string name, Timeline& timeline)
    : name_(std::move(name)),
      timeline_(timeline),
      window_(
          {PEER_CLASS, name_, 0, 0, 0, HWND_MESSAGE, 2000},
          [this](UINT message, WPARAM wParam, LPARAM lParam) {
            return handle(message, wParam, lParam);
          },
          static_cast<DWORD>(WAIT_LIMIT.count())) {}

TestPeer::~TestPeer() = default;

// The answer to the send is not looked at. Success means that the driver's confirmation is in the
// timeline when the send returns, so the driver has to send it while it handles the attach.
bool TestPeer::attach(HWND driver, UINT attachMessage, int device) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(driver, attachMessage, reinterpret_cast<WPARAM>(window()), device,
                      SMTO_NORMAL, static_cast<UINT>(WAIT_LIMIT.count()), &answer);
  const UINT confirmation =
      attachMessage == MSG_CONTROL_ATTACH ? MSG_CONTROL_ATTACHED : MSG_PEER_ATTACHED;
  for (const auto& e : timeline_.events())
    if (e.who == name_ && e.message == confirmation) return true;
  return false;
}

LRESULT TestPeer::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) {
    timeline_.add({name_, message, static_cast<unsigned>(wParam), "", false});
    return 0;
  }
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (!data) return 1;
  // The message number is in the high word and its wParam in the low word: 143458304 is 2189 <<
  // 16, so message 2189 with wParam 0.
  const unsigned inner = static_cast<unsigned>(data->dwData >> 16) & 0xFFFF;
  // A reply is neither recorded nor answered; answering it would make two peers reply to each
  // other without end.
  if (inner == MSG_COPYDATA_REPLY) return 1;
  // A copy, because the sender's block is valid only during this message and is not the receiver's
  // to change.
  std::vector<char> block;
  if (data->lpData && data->cbData) {
    const char* bytes = static_cast<const char*>(data->lpData);
    block.assign(bytes, bytes + data->cbData);
  }
  // Recorded before the reply goes out, so this event stands ahead of whatever the reply sets off.
  // A block without a null is taken whole as the text.
  timeline_.add({name_, inner, static_cast<unsigned>(data->dwData & 0xFFFF),
                 std::string(block.data(), strnlen(block.data(), block.size())), true});
  COPYDATASTRUCT reply{(static_cast<ULONG_PTR>(MSG_COPYDATA_REPLY) << 16) | 1,
                       static_cast<DWORD>(block.size()), block.empty() ? nullptr : block.data()};
  DWORD_PTR ignored = 0;
  // Sent while the envelope's sender is still waiting in its own send, so it has the reply before
  // that send returns 1. The limit keeps a stuck sender from blocking this peer for good.
  SendMessageTimeoutA(reinterpret_cast<HWND>(wParam), WM_COPYDATA,
                      reinterpret_cast<WPARAM>(window()), reinterpret_cast<LPARAM>(&reply),
                      SMTO_NORMAL, static_cast<UINT>(WAIT_LIMIT.count()), &ignored);
  return 1;
}

}  // namespace pellix::systest
