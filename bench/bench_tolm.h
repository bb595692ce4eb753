// BenchTolm: the bench's Tolm, a top-level window on a thread of its own in the bench
// process, so that the driver (another process) reaches it with real cross-process sends.
//
// It answers as lean as a receiver can: the locates of the one process it serves (with
// MSG_TOLM_HERE), the reference (4), the registration (accepted), and every request
// envelope with a reply envelope. It records nothing but counts and two instants of a
// start-up: the registration, and the first envelope after it. At the registration it
// posts MSG_REVERTIVE_RANGE (slot 1) to the registering window: a posted message is
// taken only by the message loop, so the revertive it causes marks the end of start-up.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "window_thread.h"

namespace pellix::bench {

class BenchTolm {
 public:
  BenchTolm();  // throws when the window cannot be made
  ~BenchTolm();
  BenchTolm(const BenchTolm&) = delete;
  BenchTolm& operator=(const BenchTolm&) = delete;

  HWND window() const { return window_.window(); }
  // Answer locates from this process only (others on the desktop are not ours).
  void serve(DWORD processId) { served_ = processId; }
  // Answer the locates of every process (a start-up storm of many at once).
  void serveAny(bool any) { serveAny_ = any; }
  long registrations() const { return registrations_; }  // registrations answered so far
  // Forget the last start-up's instants.
  void resetStartup();
  // Waits (bounded) until a start-up reached "ready"; false on time-out.
  bool waitReady(DWORD limitMs) const;
  double registeredAt() const { return registeredAt_; }
  double readyAt() const { return readyAt_; }
  HWND registeredWindow() const { return registered_; }
  long requests() const { return requests_; }  // request envelopes answered so far

  // For the storms: each window's first locate answered and its registration (secondsNow),
  // recorded from clearInstants on.
  struct StartInstants {
    double located = 0, registered = 0;
  };
  std::vector<StartInstants> startInstants() const;
  void clearInstants();

 private:
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

  HANDLE readyEvent_ = nullptr;
  std::atomic<DWORD> served_{0};
  std::atomic<double> registeredAt_{0};
  std::atomic<double> readyAt_{0};
  std::atomic<HWND> registered_{nullptr};
  std::atomic<long> requests_{0};
  std::atomic<bool> serveAny_{false};
  std::atomic<long> registrations_{0};
  mutable std::mutex instantsMutex_;
  std::map<HWND, StartInstants> instants_;
  systest::WindowThread window_;  // last: see window_thread.h
};

}  // namespace pellix::bench
