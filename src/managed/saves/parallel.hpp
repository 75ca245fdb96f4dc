// Runs independent pieces of file work (hashing, copying) on a few threads at once. A save folder of
// thousands of files is bound by per-file latency (open, read, fsync), which one thread leaves idle.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace quillmere::managed {

inline constexpr std::size_t max_file_workers = 8;

// Calls `work(i)` once for every i below `count`, from up to `max_file_workers` threads; returns when all
// calls returned. `work` must not throw.
inline void for_each_parallel(std::size_t count, std::size_t weight,
                              const std::function<void(std::size_t)>& work) {
  std::size_t threads =
      std::min<std::size_t>(max_file_workers, std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, count);
  // Small jobs are cheaper on the calling thread than the start of a thread.
  if (threads <= 1 || weight < (std::size_t{4} << 20)) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      work(i);
    }
  };
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(run);
    } catch (...) {
      break;  // fewer threads; the calling thread still does the rest
    }
  }
  run();
}

}  // namespace quillmere::managed
