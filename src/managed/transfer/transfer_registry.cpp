/*
 * Tracks the running transfers by job id under one lock, which also covers the closing flag.
 * Registering puts a control in the map and shares it with the job; the registration's destructor
 * takes the entry out and wakes the idle wait once the map is empty. Waiting does not close the
 * registry, so `shutdown_transfers` has to come first and its result be kept meanwhile.
 */
#include "managed/transfer/transfer_registry.hpp"

#include <utility>

namespace quillmere::managed {

TransferRegistration& TransferRegistration::operator=(TransferRegistration&& other) noexcept {
  if (this != &other) {
    // The job held so far must go first: once its id and control are overwritten, its entry could
    // not be found.
    release();
    job_id_ = std::move(other.job_id_);
    registry_ = std::move(other.registry_);
    control_ = std::move(other.control_);
  }
  return *this;
}

TransferRegistration::~TransferRegistration() {
  release();
}

void TransferRegistration::release() {
  if (!registry_) return;
  // Emptying the member makes a second release do nothing. The local pointer is declared before
  // the guard, so the registry outlives the unlocking of its mutex.
  auto registry = std::exchange(registry_, nullptr);
  auto guard = registry->mutex_.lock();
  if (!guard) return;
  // Only this registration's own entry goes: a moved-from or replaced job id never removes another's.
  if (auto it = registry->running_.find(job_id_); it != registry->running_.end() && it->second == control_) {
    registry->running_.erase(it);
  }
  if (registry->running_.empty()) registry->idle_.notify_all();
}

TransferShutdown::~TransferShutdown() {
  if (!registry_ || keep_closed_) return;
  auto guard = registry_->mutex_.lock();
  if (guard) registry_->closing_ = false;
}

std::expected<TransferRegistration, ManagedError> register_transfer(
    const std::shared_ptr<TransferRegistry>& registry, std::string_view job_id) {
  auto guard = registry->mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  if (registry->closing_ || registry->running_.size() >= max_running_transfers ||
      registry->running_.contains(job_id)) {
    return std::unexpected(ManagedError::busy);
  }
  auto control = std::make_shared<TransferControl>();
  registry->running_.emplace(std::string(job_id), control);
  return TransferRegistration(std::string(job_id), registry, std::move(control));
}

std::expected<void, ManagedError> set_transfer_action(TransferRegistry& registry, std::string_view job_id,
                                                      TransferAction action) {
  auto guard = registry.mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  auto it = registry.running_.find(job_id);
  if (it == registry.running_.end()) return std::unexpected(ManagedError::transfer_finished);
  // The control's lock is taken inside the registry's, as in `shutdown_transfers`; the opposite
  // order elsewhere could deadlock.
  return request_transfer_action(*it->second, action);
}

std::expected<TransferShutdown, ManagedError> shutdown_transfers(
    const std::shared_ptr<TransferRegistry>& registry) {
  {
    auto guard = registry->mutex_.lock();
    if (!guard || registry->closing_) return std::unexpected(ManagedError::busy);
    registry->closing_ = true;
  }
  // Created only after this call set the flag, so a refused second shutdown does not reopen the
  // registry for the first one.
  TransferShutdown shutdown(registry);
  auto guard = registry->mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  for (auto& [job, control] : registry->running_) {
    // This tests for an error, not the contained bool: a transfer that was already stopping
    // answers false and is fine.
    if (!pause_if_running(*control)) {
      guard.reset();  // the guard reopens the registry as it goes, which needs the lock
      return std::unexpected(ManagedError::busy);
    }
  }
  guard.reset();
  // The move empties the local's registry pointer, so its destructor does not reopen the registry.
  return shutdown;
}

std::expected<void, ManagedError> wait_transfers_idle(TransferRegistry& registry) {
  auto guard = registry.mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  // The lock is given up while blocked, which lets `release` remove entries. There is no time
  // limit.
  registry.idle_.wait(guard->native(), [&] { return registry.running_.empty(); });
  return {};
}

}  // namespace quillmere::managed
