// The shared state that keeps self-updates one at a time: a single permit, tried and never waited for.
#pragma once

#include <atomic>

namespace quillmere::services {

class UpdateOperation {
 public:
  // The permit, or false when an install already holds it.
  [[nodiscard]] bool try_acquire() { return !busy_.exchange(true); }
  void release() { busy_.store(false); }

 private:
  std::atomic<bool> busy_{false};
};

// Holds the permit for one install and gives it back at every end.
class UpdatePermit {
 public:
  explicit UpdatePermit(UpdateOperation& operation)
      : operation_(operation.try_acquire() ? &operation : nullptr) {}
  ~UpdatePermit() {
    if (operation_) operation_->release();
  }
  UpdatePermit(const UpdatePermit&) = delete;
  UpdatePermit& operator=(const UpdatePermit&) = delete;
  explicit operator bool() const { return operation_ != nullptr; }

 private:
  UpdateOperation* operation_;
};

}  // namespace quillmere::services
