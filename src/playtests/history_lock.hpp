// The one lock of the process under which any run-history file is loaded, changed and saved.
//
// A history file is never edited by two threads at once: each operation holds the lock from the start of its
// load to the end of its save, and never across a network request. If an operation is torn down by an
// exception while it holds the lock, nobody can tell what it left half done, so the lock turns broken for
// the rest of the process and every later taker gets "busy" without touching a file.
#pragma once

#include <atomic>
#include <expected>
#include <mutex>

#include "managed/error/managed_error.hpp"

namespace quillmere::playtests {

class RunHistoryLock;

// Holds the lock while it lives.
class RunHistoryGuard {
 public:
  RunHistoryGuard(RunHistoryGuard&& other) noexcept = default;
  RunHistoryGuard& operator=(RunHistoryGuard&&) = delete;
  ~RunHistoryGuard();

 private:
  friend class RunHistoryLock;
  RunHistoryGuard(RunHistoryLock& owner, std::unique_lock<std::mutex> lock);

  RunHistoryLock* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

class RunHistoryLock {
 public:
  // Waits for the lock; "busy" once it is broken.
  [[nodiscard]] std::expected<RunHistoryGuard, managed::ManagedError> acquire();
  [[nodiscard]] bool broken() const { return broken_.load(); }

 private:
  friend class RunHistoryGuard;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

// The process-wide lock shared by every build's history.
[[nodiscard]] RunHistoryLock& run_history_lock();

}  // namespace quillmere::playtests
