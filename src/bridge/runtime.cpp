#include "bridge/runtime.hpp"

#include <asio/executor_work_guard.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillmere::bridge {
namespace {

class Scheduler {
 public:
  Scheduler() : guard_(asio::make_work_guard(context_)) {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { context_.run(); }).detach();
    }
  }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// Threads wait a while for more work before they end, so bursts reuse them and an idle program keeps none.
class BlockingPool {
 public:
  void spawn(std::move_only_function<void()> work) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(work));
    // Waiting threads take queued work in turn; start another only when they are too few.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { worker(); }).detach();
  }

 private:
  void worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        const bool woke = wake_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) return;
      }
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t idle_ = 0;
};

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool();  // lives until the process ends; threads may outlive main
  return *pool;
}

}  // namespace

asio::io_context& scheduler() {
  static auto* scheduler = new Scheduler();
  return scheduler->context();
}

void spawn_blocking(std::move_only_function<void()> work) {
  blocking_pool().spawn(std::move(work));
}

}  // namespace quillmere::bridge
