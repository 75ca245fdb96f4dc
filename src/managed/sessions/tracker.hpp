// The launcher's one record of the running managed game, kept in the `Manager` for the whole process: the
// running session while the game runs, and the last-exit record of the session that ended last. There is no
// timer: every store operation polls the tracker first, and the poll is where a session ends (its monitor
// joined, its output tails and diagnosis collected, its run report written, its "runtime.lock" released).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "managed/error/managed_error.hpp"
#include "managed/sessions/diagnostics.hpp"
#include "managed/sessions/session.hpp"
#include "managed/state/locks.hpp"
#include "managed/transfer/poison_lock.hpp"
#include "platform/job.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::managed {

// A channel of capacity one over which a drain delivers its stream's tail at the end.
class TailChannel {
 public:
  void send(std::string tail);
  // The tail when it arrives before `deadline`.
  [[nodiscard]] std::optional<std::string> receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> tail_;
};

struct RunningSession {
  std::string build_id;
  FileLock runtime_lock;  // released after the job is gone
  std::shared_ptr<platform::Job> job;
  std::shared_ptr<TailChannel> standard_error;
  std::shared_ptr<TailChannel> standard_output;
  GameSession session;
  bool stopped_by_user = false;
};

struct LastExit {
  std::string build_id;
  std::optional<LaunchDiagnostic> diagnostic;
  std::optional<std::int32_t> exit_code;
  bool stopped_by_user = false;
};

class RunTracker {
 public:
  using Guard = detail::PoisonMutex::Guard;

  // The tracker locked for its caller.
  class Locked {
   public:
    Locked(RunTracker& tracker, Guard guard) : tracker_(&tracker), guard_(std::move(guard)) {}
    [[nodiscard]] std::unique_ptr<RunningSession>& running() { return tracker_->running_; }
    [[nodiscard]] std::optional<LastExit>& last_exit() { return tracker_->last_exit_; }

   private:
    RunTracker* tracker_;
    Guard guard_;
  };

  // Ends a session whose job has become empty. "busy" when the mutex is poisoned; "launch" when the job
  // cannot be read (the session stays).
  [[nodiscard]] std::expected<Locked, ManagedError> poll();

 private:
  detail::PoisonMutex mutex_;
  std::unique_ptr<RunningSession> running_;
  std::optional<LastExit> last_exit_;
};

// The tracker of the process (in the `Manager`).
[[nodiscard]] RunTracker* run_tracker(const bridge::App& app);

// Forgets the last-exit record when it belongs to the build.
[[nodiscard]] std::expected<void, ManagedError> clear_run_record(RunTracker& tracker,
                                                                 std::string_view build_id);
// The running session's shader status when the session belongs to the build.
[[nodiscard]] std::expected<std::optional<std::string>, ManagedError> run_snapshot(RunTracker& tracker,
                                                                                   std::string_view build_id);
// Ends every process of the build's running game with code 1; the session ends at a later poll.
[[nodiscard]] std::expected<void, ManagedError> stop_running_game(RunTracker& tracker,
                                                                  std::string_view build_id);

// What the build state shows of the tracker for a build.
struct TrackerView {
  bool running = false;
  bool stopped_by_user = false;
  std::optional<std::int32_t> exit_code;
  std::optional<LaunchDiagnostic> diagnostic;
};
[[nodiscard]] std::expected<TrackerView, ManagedError> tracker_view(RunTracker& tracker,
                                                                    std::string_view build_id);

// Waits up to 100 ms for the tails (standard error first) and classifies a non-zero code of a session the
// player did not stop.
[[nodiscard]] std::optional<LaunchDiagnostic> collect_exit_diagnostic(RunningSession& session,
                                                                      std::int32_t code);

}  // namespace quillmere::managed
