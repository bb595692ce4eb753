// BenchTolm: its window thread and its answers (see bench_tolm.h).
#include "bench_tolm.h"

#include <stdexcept>

#include "bench_envelope.h"

namespace pellix::bench {

namespace {
constexpr char TOLM_CLASS[] = "PellixBenchTolm";
constexpr UINT STOP_MESSAGE = WM_APP + 1;
}  // namespace

BenchTolm::BenchTolm() {
  readyEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this, created] { run(created); });
  const bool up = WaitForSingleObject(created, 30000) == WAIT_OBJECT_0 && window_ != nullptr;
  CloseHandle(created);
  if (!up) {
    if (threadId_) PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    throw std::runtime_error("the bench's Tolm window could not be made");
  }
}

BenchTolm::~BenchTolm() {
  PostMessageA(window_, STOP_MESSAGE, 0, 0);
  thread_.join();
  CloseHandle(readyEvent_);
}

void BenchTolm::run(HANDLE created) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &BenchTolm::windowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = TOLM_CLASS;
  RegisterClassA(&windowClass);
  threadId_ = GetCurrentThreadId();
  window_ = CreateWindowExA(0, TOLM_CLASS, "Tolm (bench)", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                            nullptr, GetModuleHandleA(nullptr), this);
  SetEvent(created);
  if (!window_) return;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void BenchTolm::resetStartup() {
  registeredAt_ = 0;
  readyAt_ = 0;
  registered_ = nullptr;
  ResetEvent(readyEvent_);
}

bool BenchTolm::waitReady(DWORD limitMs) const {
  return WaitForSingleObject(readyEvent_, limitMs) == WAIT_OBJECT_0;
}

LRESULT CALLBACK BenchTolm::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tolm = reinterpret_cast<BenchTolm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == STOP_MESSAGE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (tolm && (message >= WM_USER || message == WM_COPYDATA))
    return tolm->handle(message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT BenchTolm::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (data == nullptr || isReplyEnvelope(data)) return 1;
      ++requests_;
      if (registeredAt_ != 0 && readyAt_ == 0) {
        readyAt_ = secondsNow();
        SetEvent(readyEvent_);
      }
      answerEnvelope(window_, wParam, data, 0);
      return 1;
    }
    case MSG_LOCATE_TOLM:
    case MSG_LOCATE_TOLM_FALLBACK: {
      DWORD owner = 0;
      GetWindowThreadProcessId(reinterpret_cast<HWND>(wParam), &owner);
      if (owner == 0 || (!serveAny_ && owner != served_)) return 0;
      DWORD_PTR ignored = 0;
      SendMessageTimeoutA(reinterpret_cast<HWND>(wParam), MSG_TOLM_HERE,
                          reinterpret_cast<WPARAM>(window_), 0, SMTO_NORMAL, SEND_LIMIT_MS,
                          &ignored);
      return 0;
    }
    case MSG_GET_REFERENCE: return 4;
    case MSG_TOLM_REGISTER:
      registeredAt_ = secondsNow();
      registered_ = reinterpret_cast<HWND>(wParam);
      ++registrations_;
      PostMessageA(reinterpret_cast<HWND>(wParam), MSG_REVERTIVE_RANGE, 1, 1);
      return TOLM_REGISTER_OK;
    default: return 0;
  }
}

}  // namespace pellix::bench
