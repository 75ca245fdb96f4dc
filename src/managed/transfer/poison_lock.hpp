// A mutex that remembers a holder that left by an exception. The transfer state is shared between the
// bridge thread, the exit path and the download threads; once one of them fails half-way through a change,
// nobody may trust what it left, so every later locker is told "busy" instead of reading it.
#pragma once

#include <exception>
#include <mutex>
#include <optional>

namespace quillmere::managed::detail {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : mutex_(&m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) = default;
    ~Guard() {
      if (mutex_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_->poisoned_ = true;
    }
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    PoisonMutex* mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The held lock, or none when an earlier holder failed while holding it.
  [[nodiscard]] std::optional<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return guard;
  }
  [[nodiscard]] bool poisoned(const Guard&) const { return poisoned_; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // read and written only with mutex_ held
};

}  // namespace quillmere::managed::detail
