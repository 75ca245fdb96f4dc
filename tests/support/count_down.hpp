// A count-down latch on a mutex and a condition variable. The tests use it in place of std::latch, whose
// waits in the Windows tree's C++ library (built without a futex) were seen to miss a wake-up now and then.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quillmere::testing {

class CountDown {
 public:
  explicit CountDown(std::ptrdiff_t count) : count_(count) {}
  CountDown(const CountDown&) = delete;
  CountDown& operator=(const CountDown&) = delete;

  void count_down() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [&] { return count_ == 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace quillmere::testing
