#include "managed/sessions/session_commands.hpp"

#include "bridge/router.hpp"
#include "managed/sessions/launch.hpp"
#include "managed/sessions/tracker.hpp"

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
  auto lock = try_lock_file(*root, runtime_lock_name, false);
  if (!lock) return std::unexpected(lock.error());
  return apply_launch_settings(*root, request);
}

std::expected<std::filesystem::path, ManagedError> managed_build_executable_path(const bridge::App& app,
                                                                                 const std::string& build_id) {
  if (auto id = check_build_id(build_id); !id) return std::unexpected(id.error());
  auto root = managed_builds_dir(app);
  if (!root) return std::unexpected(root.error());
  return build_executable_path(ManagedRoot{*root, build_id});
}

void define_session_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::managed_launch_settings>(
      [](bridge::App& app, const LaunchSettingsRequest& request) { return managed_launch_settings(app, request); });
  router.define<bridge::commands::managed_build_executable_path>(
      [](bridge::App& app, const std::string& build_id) { return managed_build_executable_path(app, build_id); });
}

}  // namespace quillmere::managed
