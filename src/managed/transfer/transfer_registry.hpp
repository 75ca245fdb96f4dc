// The running transfers of the process, by the job id the page chose: at most two at a time, installs and
// manual downloads together. The registry also carries the exit's closing flag, so that no new transfer
// starts while the launcher waits for the running ones to stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "managed/error/managed_error.hpp"
#include "managed/transfer/poison_lock.hpp"
#include "managed/transfer/transfer_control.hpp"

namespace quillmere::managed {

inline constexpr std::size_t max_running_transfers = 2;

class TransferRegistry;

// Owned by the transfer's job; dropping it unregisters the job (whatever the job's result).
class TransferRegistration {
 public:
  TransferRegistration(TransferRegistration&& other) noexcept = default;
  TransferRegistration& operator=(TransferRegistration&& other) noexcept;
  TransferRegistration(const TransferRegistration&) = delete;
  TransferRegistration& operator=(const TransferRegistration&) = delete;
  ~TransferRegistration();

  [[nodiscard]] const std::string& job_id() const { return job_id_; }
  [[nodiscard]] TransferControl& control() const { return *control_; }
  [[nodiscard]] const std::shared_ptr<TransferControl>& shared_control() const { return control_; }

 private:
  friend std::expected<TransferRegistration, ManagedError> register_transfer(
      const std::shared_ptr<TransferRegistry>&, std::string_view);
  TransferRegistration(std::string job_id, std::shared_ptr<TransferRegistry> registry,
                       std::shared_ptr<TransferControl> control)
      : job_id_(std::move(job_id)), registry_(std::move(registry)), control_(std::move(control)) {}
  void release();

  std::string job_id_;
  std::shared_ptr<TransferRegistry> registry_;
  std::shared_ptr<TransferControl> control_;
};

// Owned by the exit path; dropping it reopens the registry unless `keep_closed` was called (the launcher is
// about to end).
class TransferShutdown {
 public:
  TransferShutdown(TransferShutdown&& other) noexcept = default;
  TransferShutdown& operator=(TransferShutdown&&) = delete;
  TransferShutdown(const TransferShutdown&) = delete;
  TransferShutdown& operator=(const TransferShutdown&) = delete;
  ~TransferShutdown();

  void keep_closed() { keep_closed_ = true; }

 private:
  friend std::expected<TransferShutdown, ManagedError> shutdown_transfers(
      const std::shared_ptr<TransferRegistry>&);
  explicit TransferShutdown(std::shared_ptr<TransferRegistry> registry) : registry_(std::move(registry)) {}

  std::shared_ptr<TransferRegistry> registry_;
  bool keep_closed_ = false;
};

class TransferRegistry {
 public:
  TransferRegistry() = default;
  TransferRegistry(const TransferRegistry&) = delete;
  TransferRegistry& operator=(const TransferRegistry&) = delete;

  // The pacing clock of every capped transfer. It lives here until the store's shared state holds both.
  ThrottleClock& throttle_clock() { return clock_; }

 private:
  friend class TransferRegistration;
  friend class TransferShutdown;
  friend std::expected<TransferRegistration, ManagedError> register_transfer(
      const std::shared_ptr<TransferRegistry>&, std::string_view);
  friend std::expected<void, ManagedError> set_transfer_action(TransferRegistry&, std::string_view,
                                                               TransferAction);
  friend std::expected<TransferShutdown, ManagedError> shutdown_transfers(
      const std::shared_ptr<TransferRegistry>&);
  friend std::expected<void, ManagedError> wait_transfers_idle(TransferRegistry&);

  detail::PoisonMutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<TransferControl>, std::less<>> running_;
  bool closing_ = false;
  ThrottleClock clock_;
};

// "busy" while the registry is closing, when two transfers already run, or when the job id is registered.
[[nodiscard]] std::expected<TransferRegistration, ManagedError> register_transfer(
    const std::shared_ptr<TransferRegistry>& registry, std::string_view job_id);
// Pauses or cancels a running transfer: "transfer-finished" for an unknown job id or a transfer that is no
// longer running (a request already made, or verified), "busy" for a poisoned lock.
[[nodiscard]] std::expected<void, ManagedError> set_transfer_action(TransferRegistry& registry,
                                                                    std::string_view job_id,
                                                                    TransferAction action);
// Closes the registry to new transfers and asks every running one to pause; "busy" when it is already
// closing.
[[nodiscard]] std::expected<TransferShutdown, ManagedError> shutdown_transfers(
    const std::shared_ptr<TransferRegistry>& registry);
// Blocks until no transfer is registered.
[[nodiscard]] std::expected<void, ManagedError> wait_transfers_idle(TransferRegistry& registry);

}  // namespace quillmere::managed
