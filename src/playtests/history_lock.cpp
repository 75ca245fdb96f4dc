/*
 * Notices an operation torn down by an exception by comparing the exceptions in flight at the
 * guard's start and end.
 */
#include "playtests/history_lock.hpp"

#include <exception>

namespace quillmere::playtests {

RunHistoryGuard::RunHistoryGuard(RunHistoryLock& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

RunHistoryGuard::~RunHistoryGuard() {
  // The mutex is released after this body, so the next holder sees the flag.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) owner_->broken_.store(true);
}

std::expected<RunHistoryGuard, managed::ManagedError> RunHistoryLock::acquire() {
  if (broken_.load()) return std::unexpected(managed::ManagedError::busy);
  std::unique_lock<std::mutex> lock(mutex_);
  // The lock may have broken during the wait.
  if (broken_.load()) return std::unexpected(managed::ManagedError::busy);
  return RunHistoryGuard(*this, std::move(lock));
}

RunHistoryLock& run_history_lock() {
  static RunHistoryLock lock;
  return lock;
}

}  // namespace quillmere::playtests
