#pragma once

#include <chrono>
#include <thread>

namespace x11test {

using namespace std::chrono_literals;

// Polls `ready` until it returns true or `timeout` has passed. The predicate
// is evaluated once more after the deadline, so a condition that became true
// during the last sleep is not reported as a timeout.
template <typename Predicate>
bool waitUntil(Predicate&& ready, std::chrono::milliseconds timeout, std::chrono::milliseconds interval = 5ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return static_cast<bool>(ready());
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace x11test
