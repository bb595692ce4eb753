// Bounded waiting for the system tests: every wait on another process ends after a
// time-out, so that a driver which never answers fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace pellix::systest {

// Long enough for a cold Wine start of a process; reached only when a test fails.
constexpr std::chrono::milliseconds WAIT_LIMIT{10000};

// A bound on waiting for another process, multiplied by PELLIX_TEST_TIME_SCALE (a whole
// number from 1 to 20; 1 when unset): the i686 layer runs every program under an emulator,
// a few times slower, and a slow run must still pass rather than be cut off.
inline std::chrono::milliseconds scaledLimit(std::chrono::milliseconds limit) {
  static const long scale = [] {
    const char* text = std::getenv("PELLIX_TEST_TIME_SCALE");
    const long value = text ? std::strtol(text, nullptr, 10) : 1;
    return value >= 1 && value <= 20 ? value : 1L;
  }();
  return limit * scale;
}

// Polls `done` until it holds or `limit` (scaled) has passed. Returns its last answer.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = WAIT_LIMIT) {
  const auto end = std::chrono::steady_clock::now() + scaledLimit(limit);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace pellix::systest
