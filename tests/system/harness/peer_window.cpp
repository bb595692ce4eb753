// TestPeer and Timeline: in-process peers that record into one shared order.
#include "peer_window.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "messaging/messages.h"
#include "wait.h"

namespace pellix::systest {

namespace {

constexpr char PEER_CLASS[] = "PellixSystemTestPeer";
constexpr UINT STOP_MESSAGE = WM_APP + 1;

}  // namespace

void Timeline::add(TimelineEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<TimelineEvent> Timeline::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> Timeline::described() const {
  std::vector<std::string> lines;
  for (const auto& e : events()) {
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

TestPeer::TestPeer(std::string name, Timeline& timeline)
    : name_(std::move(name)), timeline_(timeline) {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &TestPeer::procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = PEER_CLASS;
    RegisterClassA(&windowClass);
  });
  std::mutex mutex;
  std::condition_variable ready;
  bool created = false;
  thread_ = std::thread([&] {
    HWND window = CreateWindowExA(0, PEER_CLASS, name_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleA(nullptr), this);
    {
      std::lock_guard lock(mutex);
      window_ = window;
      created = true;
    }
    ready.notify_all();
    if (window) run();
  });
  std::unique_lock lock(mutex);
  ready.wait(lock, [&] { return created; });
  if (!window_) {
    lock.unlock();
    thread_.join();
    throw std::runtime_error("the test peer window could not be created");
  }
}

TestPeer::~TestPeer() {
  PostMessageA(window_, STOP_MESSAGE, 0, 0);
  thread_.join();
}

void TestPeer::run() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
}

bool TestPeer::attach(HWND driver, UINT attachMessage, int device) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(driver, attachMessage, reinterpret_cast<WPARAM>(window_), device, SMTO_NORMAL,
                      static_cast<UINT>(WAIT_LIMIT.count()), &answer);
  const UINT confirmation =
      attachMessage == MSG_CONTROL_ATTACH ? MSG_CONTROL_ATTACHED : MSG_PEER_ATTACHED;
  for (const auto& e : timeline_.events())
    if (e.who == name_ && e.message == confirmation) return true;
  return false;
}

LRESULT CALLBACK TestPeer::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* peer = reinterpret_cast<TestPeer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == STOP_MESSAGE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (peer && (message >= 2000 || message == WM_COPYDATA))
    return peer->handle(message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT TestPeer::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) {
    timeline_.add({name_, message, static_cast<unsigned>(wParam), "", false});
    return 0;
  }
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (!data) return 1;
  const unsigned inner = static_cast<unsigned>(data->dwData >> 16) & 0xFFFF;
  if (inner == MSG_COPYDATA_REPLY) return 1;
  std::vector<char> block;
  if (data->lpData && data->cbData) {
    const char* bytes = static_cast<const char*>(data->lpData);
    block.assign(bytes, bytes + data->cbData);
  }
  timeline_.add({name_, inner, static_cast<unsigned>(data->dwData & 0xFFFF),
                 std::string(block.data(), strnlen(block.data(), block.size())), true});
  COPYDATASTRUCT reply{(static_cast<ULONG_PTR>(MSG_COPYDATA_REPLY) << 16) | 1,
                       static_cast<DWORD>(block.size()), block.empty() ? nullptr : block.data()};
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(reinterpret_cast<HWND>(wParam), WM_COPYDATA,
                      reinterpret_cast<WPARAM>(window_), reinterpret_cast<LPARAM>(&reply),
                      SMTO_NORMAL, static_cast<UINT>(WAIT_LIMIT.count()), &ignored);
  return 1;
}

}  // namespace pellix::systest
