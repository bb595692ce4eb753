// WindowThread: a window with a message loop on a thread of its own, for the programs that
// the system tests and the bench play inside their own process (Tolm, peers). Another
// process reaches it with real cross-process sends while the test's main thread waits or
// times. Header only: the bench builds it too.
//
// The window's messages from `firstOwnMessage` up, and WM_COPYDATA, go to the handler on
// the window's thread; all others to DefWindowProcA. The owner's destructor ends the
// thread: declare the WindowThread as the owner's last member, so that it is made after
// everything its handler uses and ended before any of it goes.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace pellix::systest {

struct WindowOptions {
  const char* className;
  std::string title;
  DWORD style = WS_OVERLAPPED;
  int width = 0, height = 0;
  HWND parent = nullptr;  // HWND_MESSAGE: a message-only window, which no broadcast reaches
  UINT firstOwnMessage = WM_USER;
};

class WindowThread {
 public:
  using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

  // Throws std::runtime_error when the window is not made within limitMs.
  WindowThread(WindowOptions options, Handler handler, DWORD limitMs)
      : options_(std::move(options)), handler_(std::move(handler)) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &WindowThread::procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = options_.className;
    RegisterClassA(&windowClass);  // fails harmlessly when another instance registered it
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    if (!made_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return ready_; }) ||
        !window_) {
      lock.unlock();
      if (threadId_) PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
      thread_.join();
      throw std::runtime_error(std::string("the window \"") + options_.title + "\" could not be made");
    }
  }

  ~WindowThread() {
    PostMessageA(window_, STOP_MESSAGE, 0, 0);
    thread_.join();
  }

  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  HWND window() const { return window_; }

 private:
  static constexpr UINT STOP_MESSAGE = WM_APP + 1;

  void run() {
    HWND window =
        CreateWindowExA(0, options_.className, options_.title.c_str(), options_.style, 0, 0, options_.width,
                        options_.height, options_.parent, nullptr, GetModuleHandleA(nullptr), this);
    {
      std::lock_guard lock(mutex_);
      window_ = window;
      threadId_ = GetCurrentThreadId();
      ready_ = true;
    }
    made_.notify_all();
    if (!window) return;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowThread*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == STOP_MESSAGE) {
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    if (self && (message >= self->options_.firstOwnMessage || message == WM_COPYDATA))
      return self->handler_(message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
  }

  const WindowOptions options_;
  const Handler handler_;
  std::mutex mutex_;
  std::condition_variable made_;
  bool ready_ = false;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
  std::thread thread_;
};

}  // namespace pellix::systest
