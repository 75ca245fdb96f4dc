#include "playtests/history_command.hpp"

#include <algorithm>

#include "bridge/router.hpp"
#include "managed/sessions/tracker.hpp"
#include "managed/state/paths.hpp"
#include "playtests/history_lock.hpp"
#include "playtests/history_store.hpp"
#include "playtests/submission.hpp"

namespace quillmere::playtests {

namespace {

// The shader state of the build's running game. The run tracker is polled here first, so a game that ended
// since the last poll records its run before the history is read.
std::expected<std::optional<std::string>, managed::ManagedError> session_shader_state(const bridge::App& app,
                                                                                      std::string_view build_id) {
  managed::RunTracker* tracker = managed::run_tracker(app);
  if (!tracker) return std::optional<std::string>{};
  return managed::run_snapshot(*tracker, build_id);
}

}  // namespace

std::expected<LocalRuns, managed::ManagedError> apply_run_history_action(
    const std::filesystem::path& root, std::string_view build_id, std::string_view action,
    const std::optional<std::string>& report_id, std::optional<std::string> shader_status) {
  auto guard = run_history_lock().acquire();
  if (!guard) return std::unexpected(guard.error());
  auto runs = load_run_history(root, build_id);
  if (!runs && runs.error() == managed::ManagedError::state && action == "clear") {
    // A damaged file would otherwise refuse every operation for good and drop every later run; moving it
    // aside keeps what it holds and lets the build start afresh.
    auto aside = set_aside_history_file(root, build_id);
    if (!aside) return std::unexpected(aside.error());
    runs = LocalRuns{};
  }
  if (!runs) return std::unexpected(runs.error());

  if (action == "read") {
    runs->shader_status = std::move(shader_status);
    return std::move(*runs);
  }
  if (action == "clear") {
    runs->reports.clear();
  } else if (action == "enable") {
    runs->recording = true;
  } else if (action == "disable") {
    runs->recording = false;
  } else if (action == "delete") {
    if (report_id) {
      std::erase_if(runs->reports, [&](const RunReport& r) { return r.id == *report_id; });
    }
  } else {
    return std::unexpected(managed::ManagedError::invalid_manifest);
  }
  // Saved even when nothing changed, so the first edit of a build creates its file.
  if (auto saved = save_run_history(root, build_id, *runs); !saved) return std::unexpected(saved.error());
  runs->shader_status = std::move(shader_status);
  return std::move(*runs);
}

std::expected<LocalRuns, managed::ManagedError> managed_run_history(
    const bridge::App& app, const std::string& build_id, const std::string& action,
    const std::optional<std::string>& report_id) {
  if (!managed::is_valid_identifier(build_id))
    return std::unexpected(managed::ManagedError::invalid_manifest);
  // Before the history lock, never inside it: the poll may record a finished run under that lock.
  auto shader = session_shader_state(app, build_id);
  if (!shader) return std::unexpected(shader.error());
  auto root = managed::managed_builds_dir(app);
  if (!root) return std::unexpected(managed::ManagedError::state);
  return apply_run_history_action(*root, build_id, action, report_id, std::move(*shader));
}

void define_playtests_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::managed_run_history>([](bridge::App& app, const std::string& build_id,
                                                          const std::string& action,
                                                          const std::optional<std::string>& report_id) {
    return managed_run_history(app, build_id, action, report_id);
  });
  bridge::App& app = router.app();
  router.define<bridge::commands::submit_playtest>(
      [](bridge::App& app, const std::string& report_id, const Summary& summary, bool confirmed) {
        auto root = managed::managed_builds_dir(app);
        return submit_playtest(root.value_or(std::filesystem::path()), playtest_service(app), report_id,
                               summary, confirmed);
      });
  router.define<bridge::commands::playtest_groups>(
      [&app](const std::string& build_id) { return playtest_groups(playtest_service(app), build_id); });
}

}  // namespace quillmere::playtests
