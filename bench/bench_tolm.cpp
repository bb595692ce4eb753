// BenchTolm: its window thread and its answers (see bench_tolm.h).
#include "bench_tolm.h"

#include "bench_envelope.h"

namespace pellix::bench {

namespace {
// Plays Tolm for the driver under test from a window on its own thread. A start-up passes through
// handle() as locate, registration and first envelope, and the last of these sets the event that
// waitReady waits for. The bench's thread reads the results through atomics and, for the
// per-window instants, under a mutex.
constexpr char TOLM_CLASS[] = "PellixBenchTolm";
}  // namespace

// The event is manual-reset, so it stays set for later waits until resetStartup.
BenchTolm::BenchTolm()
    : readyEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      window_(
          {TOLM_CLASS, "Tolm (bench)", WS_OVERLAPPED, 100, 100},
          [this](UINT message, WPARAM wParam, LPARAM lParam) {
            return handle(message, wParam, lParam);
          },
          30000) {}

BenchTolm::~BenchTolm() { CloseHandle(readyEvent_); }

void BenchTolm::resetStartup() {
  // Cleared first, so that an envelope handled between these lines does not count as ready.
  registeredAt_ = 0;
  readyAt_ = 0;
  registered_ = nullptr;
  ResetEvent(readyEvent_);
}

bool BenchTolm::waitReady(DWORD limitMs) const {
  return WaitForSingleObject(readyEvent_, limitMs) == WAIT_OBJECT_0;
}

std::vector<BenchTolm::StartInstants> BenchTolm::startInstants() const {
  std::lock_guard lock(instantsMutex_);
  std::vector<StartInstants> all;
  for (const auto& [window, instants] : instants_) all.push_back(instants);
  return all;
}

void BenchTolm::clearInstants() {
  std::lock_guard lock(instantsMutex_);
  instants_.clear();
}

LRESULT BenchTolm::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (data == nullptr || isReplyEnvelope(data)) return 1;
      ++requests_;
      // Only the first envelope after a registration marks ready; later ones leave the instant
      // alone.
      if (registeredAt_ != 0 && readyAt_ == 0) {
        readyAt_ = secondsNow();
        SetEvent(readyEvent_);
      }
      answerEnvelope(window(), wParam, data, 0);
      return 1;
    }
    case MSG_LOCATE_TOLM:
    case MSG_LOCATE_TOLM_FALLBACK: {
      DWORD owner = 0;
      GetWindowThreadProcessId(reinterpret_cast<HWND>(wParam), &owner);
      // An owner of 0 means the window no longer exists.
      if (owner == 0 || (!serveAny_ && owner != served_)) return 0;
      {
        // The lock ends before the send below: while that waits, this thread can be called with
        // another message that takes the same mutex.
        std::lock_guard lock(instantsMutex_);
        double& located = instants_[reinterpret_cast<HWND>(wParam)].located;
        if (located == 0) located = secondsNow();
      }
      DWORD_PTR ignored = 0;
      SendMessageTimeoutA(reinterpret_cast<HWND>(wParam), MSG_TOLM_HERE,
                          reinterpret_cast<WPARAM>(window()), 0, SMTO_NORMAL, SEND_LIMIT_MS,
                          &ignored);
      return 0;
    }
    case MSG_GET_REFERENCE: return 4;
    case MSG_TOLM_REGISTER:
      registeredAt_ = secondsNow();
      registered_ = reinterpret_cast<HWND>(wParam);
      {
        std::lock_guard lock(instantsMutex_);
        instants_[reinterpret_cast<HWND>(wParam)].registered = registeredAt_;
      }
      ++registrations_;
      PostMessageA(reinterpret_cast<HWND>(wParam), MSG_REVERTIVE_RANGE, 1, 1);
      return TOLM_REGISTER_OK;
    default: return 0;
  }
}

}  // namespace pellix::bench
