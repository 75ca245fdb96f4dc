// The pause and cancel state of one running transfer, and the one pacing clock of the speed cap.
//
// Pause and cancel are cooperative: the download loop asks `check_transfer` around every blocking step and
// `throttle_transfer` after every chunk, so a request from the page takes effect between two chunks or
// within one pacing slice, never in the middle of a write.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/transfer/poison_lock.hpp"

namespace quillmere::managed {

// What the page may ask of a running transfer.
enum class TransferAction : std::uint8_t { pause = 0, cancel = 1 };

enum class TransferState : std::uint8_t {
  pause_requested = 0,
  cancel_requested = 1,
  running = 2,
  finished = 4,
};

class TransferControl {
 public:
  TransferControl() = default;
  TransferControl(const TransferControl&) = delete;
  TransferControl& operator=(const TransferControl&) = delete;

 private:
  friend std::expected<void, ManagedError> check_transfer(TransferControl&);
  friend std::expected<void, ManagedError> finish_transfer(TransferControl&);
  friend std::expected<void, ManagedError> request_transfer_action(TransferControl&, TransferAction);
  friend std::expected<bool, ManagedError> pause_if_running(TransferControl&);
  friend std::optional<TransferState> transfer_state(TransferControl&);

  detail::PoisonMutex mutex_;
  TransferState state_ = TransferState::running;
};

// Success while the transfer runs (or has finished); "download-paused" or "download-cancelled" once that was
// asked; "busy" for a poisoned lock. The state is not changed.
[[nodiscard]] std::expected<void, ManagedError> check_transfer(TransferControl& control);
// Marks a verified download as finished, unless a pause or cancel came first: that request still wins.
[[nodiscard]] std::expected<void, ManagedError> finish_transfer(TransferControl& control);
// Sets the request when the transfer is running; "transfer-finished" when a request was already made or it
// has finished; "busy" for a poisoned lock.
[[nodiscard]] std::expected<void, ManagedError> request_transfer_action(TransferControl& control,
                                                                        TransferAction action);
// The exit path's request: asks a running transfer to pause. Answers whether it was running.
[[nodiscard]] std::expected<bool, ManagedError> pause_if_running(TransferControl& control);
// The current state, or none for a poisoned lock.
[[nodiscard]] std::optional<TransferState> transfer_state(TransferControl& control);

// The earliest instant at which the next chunk of any capped transfer may follow. One per process, so two
// capped transfers together stay within the cap.
class ThrottleClock {
 public:
  using Clock = std::chrono::steady_clock;

  ThrottleClock() = default;
  ThrottleClock(const ThrottleClock&) = delete;
  ThrottleClock& operator=(const ThrottleClock&) = delete;

  // The stored instant (none until the first capped chunk, or for a poisoned lock).
  [[nodiscard]] std::optional<Clock::time_point> next_instant();

 private:
  friend std::expected<void, ManagedError> throttle_transfer(ThrottleClock&, std::uint64_t, double,
                                                             TransferControl&);
  detail::PoisonMutex mutex_;
  std::optional<Clock::time_point> next_;
};

// The longest single sleep of a pacing wait; a pause or cancel is seen at most this late.
inline constexpr std::chrono::milliseconds pacing_slice{50};

// The pacing delay of `bytes` under a cap in megabits per second: bytes x 8 / (max(cap, 1) x 10^6) seconds.
// None when the cap is not a finite number above zero (no pacing).
[[nodiscard]] std::optional<std::chrono::nanoseconds> pacing_delay(std::uint64_t bytes, double cap_mbps);

// Called after every chunk: pushes the clock by the chunk's pacing delay and sleeps until the new instant in
// slices of at most 50 ms, checking the control before each slice. The delay counts from the stored instant,
// or from now when that lies more than one slice in the past. Without a cap only `check_transfer`.
[[nodiscard]] std::expected<void, ManagedError> throttle_transfer(ThrottleClock& clock, std::uint64_t bytes,
                                                                  double cap_mbps, TransferControl& control);

}  // namespace quillmere::managed

template <>
struct quillmere::json::Variants<quillmere::managed::TransferAction> {
  static constexpr std::array value = {
      std::pair{std::string_view("pause"), quillmere::managed::TransferAction::pause},
      std::pair{std::string_view("cancel"), quillmere::managed::TransferAction::cancel}};
};
