/*
 * Connects the run tracker to the rest of the program in two ways: as callbacks in the app's
 * `SessionArms`, which the build commands call, and as two commands on the router.
 * `define_session_commands` sets up both. The callbacks capture nothing and look the tracker up
 * from the app on each call. Errors travel back as `ManagedError` values.
 */
#include "managed/sessions/session_commands.hpp"

#include "bridge/router.hpp"
#include "managed/install/build_state.hpp"
#include "managed/install/session_arms.hpp"
#include "managed/sessions/launch.hpp"
#include "managed/sessions/tracker.hpp"
#include "platform/job.hpp"

namespace quillmere::managed {

std::expected<void, ManagedError> managed_launch_settings(const bridge::App& app,
                                                          const LaunchSettingsRequest& request) {
  if (auto id = check_build_id(request.build_id); !id) return std::unexpected(id.error());
  auto root = managed_builds_dir(app);
  if (!root) return std::unexpected(root.error());
  RunTracker* tracker = run_tracker(app);
  if (!tracker) return std::unexpected(ManagedError::state);
  // The poll ends a session whose game has exited, which gives its hold on "runtime.lock" back.
  if (auto polled = tracker->poll(); !polled) return std::unexpected(polled.error());
  // Held until return, so the settings are applied under the runtime lock; when it cannot be
  // taken, nothing is changed.
  auto lock = try_lock_file(*root, runtime_lock_name, false);
  if (!lock) return std::unexpected(lock.error());
  return apply_launch_settings(*root, request);
}

// Needs neither the tracker nor the runtime lock, so it also answers while a game runs.
std::expected<std::filesystem::path, ManagedError> managed_build_executable_path(
    const bridge::App& app, const std::string& build_id) {
  if (auto id = check_build_id(build_id); !id) return std::unexpected(id.error());
  auto root = managed_builds_dir(app);
  if (!root) return std::unexpected(root.error());
  return build_executable_path(ManagedRoot{*root, build_id});
}

namespace {

// The tracker's operations as the build commands call them.
void plug_session_arms(bridge::App& app) {
  SessionArms& arms = session_arms(app);
  arms.launch = [](bridge::App& app, const ManagedRoot& root, FileLock lock,
                   const Policy& policy) -> std::expected<ManagedBuildState, ManagedError> {
    RunTracker* tracker = run_tracker(app);
    // Launching without a tracker is an error, while the poll, view and clear callbacks below
    // treat it as nothing running.
    if (!tracker) return std::unexpected(ManagedError::state);
    // Captures `app` and `root` by reference, so it must not be kept beyond this call. `target`
    // likewise points at the caller's `version` and is good only during the hand-over.
    const SaveHandOver hand_over = [&](const Record& record, const Version& version,
                                       const std::filesystem::path& folder) {
      const HandOverTarget target{folder, &version};
      return hand_over_save_data(app, root, record, &target);
    };
    // The file lock moves into the launch, so this callback no longer owns it, whether the launch
    // succeeds or fails.
    if (auto launched = launch_build(*tracker, root, std::move(lock), policy, hand_over); !launched)
      return std::unexpected(launched.error());
    return build_state_snapshot(app, root);
  };
  // The game's job host starts while the launch refreshes the policy and checks the entry.
  arms.prepare_launch = [] { platform::Job::prepare(); };
  arms.stop = [](bridge::App& app, std::string_view build_id) { return stop_build_action(app, build_id); };
  arms.poll = [](bridge::App& app) -> std::expected<void, ManagedError> {
    RunTracker* tracker = run_tracker(app);
    if (!tracker) return {};
    // The returned tracker lock is dropped at once; the call is made for its side effect of ending
    // a finished session.
    if (auto locked = tracker->poll(); !locked) return std::unexpected(locked.error());
    return {};
  };
  // Copies the tracker's view into the form the build state uses. The diagnostic is serialized
  // only when there is one; otherwise `launch_diagnostic` keeps its default.
  arms.view = [](bridge::App& app, std::string_view build_id) -> std::expected<RunView, ManagedError> {
    RunTracker* tracker = run_tracker(app);
    if (!tracker) return RunView{};
    auto view = tracker_view(*tracker, build_id);
    if (!view) return std::unexpected(view.error());
    RunView out;
    out.running = view->running;
    out.exit_code = view->exit_code;
    out.stopped_by_user = view->stopped_by_user;
    if (view->diagnostic) out.launch_diagnostic = serialize_launch_diagnostic(view->diagnostic);
    return out;
  };
  arms.clear_run_record = [](bridge::App& app,
                             std::string_view build_id) -> std::expected<void, ManagedError> {
    RunTracker* tracker = run_tracker(app);
    if (!tracker) return {};
    return clear_run_record(*tracker, build_id);
  };
}

}  // namespace

void define_session_commands(bridge::CommandRouter& router) {
  // The callbacks go in before the commands are defined, and they are set on the same app the
  // router serves.
  plug_session_arms(router.app());
  router.define<bridge::commands::managed_launch_settings>(
      [](bridge::App& app, const LaunchSettingsRequest& request) {
        return managed_launch_settings(app, request);
      });
  router.define<bridge::commands::managed_build_executable_path>(
      [](bridge::App& app, const std::string& build_id) {
        return managed_build_executable_path(app, build_id);
      });
}

}  // namespace quillmere::managed
