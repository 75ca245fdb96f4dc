/*
 * Keeps one transfer's state and paces its chunks. The state leaves `running` once, under the
 * control's lock, and nothing here sets it back, so the first of several competing calls decides.
 * Pacing books a slot on the shared clock, releases that lock, and then sleeps while polling the
 * control, so the two locks are never held together here.
 */
#include "managed/transfer/transfer_control.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quillmere::managed {

namespace {

std::expected<void, ManagedError> state_result(TransferState state) {
  switch (state) {
    case TransferState::pause_requested:
      return std::unexpected(ManagedError::download_paused);
    case TransferState::cancel_requested:
      return std::unexpected(ManagedError::download_cancelled);
    case TransferState::running:
    case TransferState::finished:
      break;
  }
  return {};
}

}  // namespace

std::expected<void, ManagedError> check_transfer(TransferControl& control) {
  auto guard = control.mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  return state_result(control.state_);
}

std::expected<void, ManagedError> finish_transfer(TransferControl& control) {
  auto guard = control.mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  auto result = state_result(control.state_);
  // Check and change share one lock, so no request can slip in between: it either came first and
  // wins, or is later told "transfer-finished".
  if (result) control.state_ = TransferState::finished;
  return result;
}

std::expected<void, ManagedError> request_transfer_action(TransferControl& control, TransferAction action) {
  auto guard = control.mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  if (control.state_ != TransferState::running) return std::unexpected(ManagedError::transfer_finished);
  control.state_ =
      action == TransferAction::pause ? TransferState::pause_requested : TransferState::cancel_requested;
  return {};
}

std::expected<bool, ManagedError> pause_if_running(TransferControl& control) {
  auto guard = control.mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  // Not running is an answer here, not an error, and a cancel already requested stays a cancel.
  if (control.state_ != TransferState::running) return false;
  control.state_ = TransferState::pause_requested;
  return true;
}

std::optional<TransferState> transfer_state(TransferControl& control) {
  auto guard = control.mutex_.lock();
  if (!guard) return std::nullopt;
  return control.state_;
}

std::optional<ThrottleClock::Clock::time_point> ThrottleClock::next_instant() {
  auto guard = mutex_.lock();
  if (!guard) return std::nullopt;
  return next_;
}

std::optional<std::chrono::nanoseconds> pacing_delay(std::uint64_t bytes, double cap_mbps) {
  if (!std::isfinite(cap_mbps) || cap_mbps <= 0) return std::nullopt;
  // Caps below 1 count as 1: 1,000,000 bytes take 1 second at a cap of 8, and 8 seconds, not 16,
  // at a cap of 0.5.
  const double seconds = static_cast<double>(bytes) * 8.0 / (std::max(cap_mbps, 1.0) * 1'000'000.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::expected<void, ManagedError> throttle_transfer(ThrottleClock& clock, std::uint64_t bytes,
                                                    double cap_mbps, TransferControl& control) {
  const auto delay = pacing_delay(bytes, cap_mbps);
  if (!delay) return check_transfer(control);
  using Clock = ThrottleClock::Clock;
  Clock::time_point next;
  {
    auto guard = clock.mutex_.lock();
    if (!guard) return std::unexpected(ManagedError::busy);
    const auto now = Clock::now();
    // An idle clock is not banked: a transfer that paused for a while does not get to burst. The few
    // milliseconds spent reading and writing between two chunks are not idleness, though; dropping them
    // every chunk would hold a capped transfer well below its cap, so up to one pacing slice of lateness
    // still counts from the stored instant.
    const auto base = clock.next_ && *clock.next_ + pacing_slice >= now ? *clock.next_ : now;
    // With a 20 ms delay, a stored instant 30 ms ago gives a `next` 10 ms in the past and no
    // sleep; one 80 ms ago is dropped, and `next` is 20 ms from now. Storing it before unlocking
    // makes the following chunk queue behind this one.
    next = base + *delay;
    clock.next_ = next;
  }
  // The clock's lock is already released, so a sleeping transfer does not keep another from
  // booking its slot. The control is asked before the time, so a request is reported even when no
  // wait is left. A wait cut short leaves its booked time on the clock.
  for (;;) {
    if (auto ok = check_transfer(control); !ok) return ok;
    const auto remaining = next - Clock::now();
    if (remaining <= Clock::duration::zero()) return {};
    std::this_thread::sleep_for(std::min<Clock::duration>(remaining, pacing_slice));
  }
}

}  // namespace quillmere::managed
