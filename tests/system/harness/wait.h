// Bounded waiting for the system tests: every wait on another process ends after a
// time-out, so that a driver which never answers fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace pellix::systest {

// Long enough for a cold Wine start of a process; reached only when a test fails.
constexpr std::chrono::milliseconds WAIT_LIMIT{10000};

// Polls `done` until it holds or `limit` has passed. Returns its last answer.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = WAIT_LIMIT) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace pellix::systest
