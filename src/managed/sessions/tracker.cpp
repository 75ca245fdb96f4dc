/*
 * Keeps the record of the running game and brings it up to date on demand. The operations on a
 * build start with `poll`, which locks the tracker, ends a session whose job is empty and returns
 * the lock as a `Locked`. The caller then reads or changes the record under that same lock, so no
 * other poll can end the session in between. Output tails reach the poll through `TailChannel`.
 */
#include "managed/sessions/tracker.hpp"

#include "managed/manager/manager.hpp"
#include "managed/sessions/report.hpp"

namespace quillmere::managed {

void TailChannel::send(std::string tail) {
  {
    std::lock_guard lock(mutex_);
    // The first tail wins: another one sent before it is received is dropped.
    if (tail_) return;
    tail_ = std::move(tail);
  }
  cv_.notify_all();
}

std::optional<std::string> TailChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so a tail already sent is returned even when the
  // deadline has passed.
  if (!cv_.wait_until(lock, deadline, [&] { return tail_.has_value(); })) return std::nullopt;
  return std::exchange(tail_, std::nullopt);
}

std::optional<LaunchDiagnostic> collect_exit_diagnostic(RunningSession& session, std::int32_t code) {
  // One deadline serves both streams: if standard error takes 70 ms, standard output has 30 ms
  // left. A tail that misses it counts as empty text.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  const std::string err = session.standard_error->receive_until(deadline).value_or("");
  const std::string out = session.standard_output->receive_until(deadline).value_or("");
  if (code == 0 || session.stopped_by_user) return std::nullopt;
  return classify_launch_failure(code, err, out);
}

std::expected<RunTracker::Locked, ManagedError> RunTracker::poll() {
  auto guard = mutex_.lock();
  if (!guard) return std::unexpected(ManagedError::busy);
  // From here on the guard lives in `locked`, so each return below hands the lock to the caller.
  Locked locked(*this, std::move(*guard));
  if (!running_) return locked;
  RunningSession& s = *running_;
  // The entry still running keeps the job non-empty too, so one look at the job answers both: the host
  // reports every end before it reports the job empty, so the entry's end is known once the job is empty.
  if (s.job->active_processes() > 0) return locked;
  const auto entry = s.job->exit_of(s.job->main_pid());
  // The job is empty (or its host is gone): the session ends here.
  const std::int32_t c = entry ? (entry->terminated_code ? *entry->terminated_code
                                                         : platform::exit_code_of_status(entry->wait_status))
                               : 1;
  const SessionOutcome outcome = session_outcome(s.session, c, s.stopped_by_user);
  // An outcome without a code is passed as 0, which yields no diagnosis.
  const auto diagnostic = collect_exit_diagnostic(s, outcome.code.value_or(0));
  AttemptEnd end;
  end.started = true;
  end.entry_code = c;
  end.outcome = outcome;
  end.diagnostic = diagnostic;
  end.ended_at = s.job->empty_since();
  (void)record_run_attempt(s.session, s.build_id, end);
  // Must come before the reset, since `s` refers to the session that the reset destroys. Members
  // go in reverse order of declaration, so the session's hold on the job is dropped before
  // `runtime_lock`.
  last_exit_ = LastExit{s.build_id, diagnostic, outcome.code, s.stopped_by_user};
  running_.reset();
  return locked;
}

RunTracker* run_tracker(const bridge::App& app) {
  const Manager* manager = app.states().find<Manager>();
  return manager ? &manager->runs() : nullptr;
}

std::expected<void, ManagedError> clear_run_record(RunTracker& tracker, std::string_view build_id) {
  auto locked = tracker.poll();
  if (!locked) return std::unexpected(locked.error());
  if (locked->last_exit() && locked->last_exit()->build_id == build_id) locked->last_exit().reset();
  return {};
}

// An empty answer means that another build or none is running, that no status is known yet, or
// that the state's mutex is poisoned.
std::expected<std::optional<std::string>, ManagedError> run_snapshot(RunTracker& tracker,
                                                                     std::string_view build_id) {
  auto locked = tracker.poll();
  if (!locked) return std::unexpected(locked.error());
  auto& running = locked->running();
  if (!running || running->build_id != build_id) return std::optional<std::string>{};
  // Taken while the tracker's lock is held; code that needs both must keep this order to avoid a
  // deadlock.
  auto guard = running->session.state->mutex.lock();
  if (!guard) return std::optional<std::string>{};
  return running->session.state->state.shader_status;
}

std::expected<void, ManagedError> stop_running_game(RunTracker& tracker, std::string_view build_id) {
  auto locked = tracker.poll();
  if (!locked) return std::unexpected(locked.error());
  auto& running = locked->running();
  if (!running || running->build_id != build_id) return std::unexpected(ManagedError::not_running);
  if (!running->job->terminate(1)) return std::unexpected(ManagedError::launch);
  // Set only once the termination was accepted. The tracker's lock is still held, so no poll can
  // record the exit before the flag is in place.
  running->stopped_by_user = true;
  return {};
}

// The two parts are independent: a build can be running and still show the exit of its earlier
// run.
std::expected<TrackerView, ManagedError> tracker_view(RunTracker& tracker, std::string_view build_id) {
  auto locked = tracker.poll();
  if (!locked) return std::unexpected(locked.error());
  TrackerView view;
  view.running = locked->running() && locked->running()->build_id == build_id;
  if (const auto& last = locked->last_exit(); last && last->build_id == build_id) {
    view.stopped_by_user = last->stopped_by_user;
    view.exit_code = last->exit_code;
    view.diagnostic = last->diagnostic;
  }
  return view;
}

std::shared_ptr<RunTracker> make_run_tracker() {
  // "runtime.lock" taken for the exit or an update must first let a finished game give its hold back.
  attach_runtime_lock_poll([](const bridge::App& app) -> std::expected<void, ManagedError> {
    RunTracker* tracker = run_tracker(app);
    if (!tracker) return {};
    auto locked = tracker->poll();
    if (!locked) return std::unexpected(locked.error());
    return {};
  });
  return std::make_shared<RunTracker>();
}

}  // namespace quillmere::managed
