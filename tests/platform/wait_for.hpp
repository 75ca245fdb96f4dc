// Waits for a condition with a generous deadline, looking again every few milliseconds: the tests never
// sleep a fixed time for a process to get somewhere.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillmere::testing {

inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quillmere::testing
