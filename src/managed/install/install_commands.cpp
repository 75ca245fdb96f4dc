/*
 * Binds the page's install commands to the functions that do the work. The handlers turn page
 * arguments into checked inputs, call one worker function and turn its result into JSON text or an
 * error text; the discard handler returns the error code itself. Handlers that build a ManagedRoot
 * validate the build id first, while the action and install handlers pass the id on unchecked. The
 * discard and residue handlers also take their locks here, before calling the worker.
 */
#include "managed/install/install_commands.hpp"

#include "bridge/router.hpp"
#include "managed/install/build_actions.hpp"
#include "managed/install/build_state.hpp"
#include "managed/install/discard.hpp"
#include "managed/install/install_job.hpp"
#include "managed/install/install_request.hpp"
#include "managed/install/residue.hpp"
#include "managed/install/session_arms.hpp"
#include "net/launcher_http.hpp"

namespace quillmere::managed {

namespace {

using Reply = std::expected<JsonText, std::string>;

std::string text_of(ManagedError code) { return std::string(error_code_text(code)); }

// Rewraps a worker's answer: the text is already JSON and becomes the reply as it stands, without
// being parsed or encoded again, and an error text passes through unchanged.
Reply as_reply(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return JsonText{std::move(*text)};
}

}  // namespace

void define_install_commands(bridge::CommandRouter& router) {
  // The seams exist from the start, so the game sessions and the saves store can plug in.
  (void)session_arms(router.app());
  (void)save_arms(router.app());

  router.define<bridge::commands::managed_build_state>([](bridge::App& app, const std::string& build_id) -> Reply {
    // The id becomes part of the ManagedRoot that state paths are derived from, so a malformed one
    // is refused before any path is built.
    if (!is_valid_identifier(build_id)) return std::unexpected(text_of(ManagedError::invalid_manifest));
    auto managed_builds = managed_builds_dir(app);
    if (!managed_builds) return std::unexpected(text_of(managed_builds.error()));
    auto state = build_state_snapshot(app, ManagedRoot{*managed_builds, build_id});
    if (!state) return std::unexpected(text_of(state.error()));
    return as_reply(write_build_state(*state));
  });

  router.define<bridge::commands::managed_build_action>(
      [](bridge::App& app, net::LauncherHttp& client, const std::string& build_id, Action action) -> Reply {
        return as_reply(run_build_action(app, client, build_id, action));
      });

  router.define<bridge::commands::managed_install>(
      [](bridge::App& app, net::LauncherHttp& client, const InstallRequest& request, const std::string& job_id,
         const bridge::ProgressChannel& channel) -> Reply {
        return as_reply(run_install_job(app, client, request, job_id, channel_sink(channel)));
      });

  router.define<bridge::commands::managed_discard_download>(
      [](bridge::App& app, const InstallRequest& request) -> std::expected<void, ManagedError> {
        if (!is_valid_identifier(request.build_id)) return std::unexpected(ManagedError::invalid_manifest);
        auto managed_builds = managed_builds_dir(app);
        if (!managed_builds) return std::unexpected(managed_builds.error());
        const ManagedRoot root{*managed_builds, request.build_id};
        // discard_download expects its caller to hold these locks. They live in this local until
        // the handler returns, so they cover the whole deletion.
        auto locks = acquire_download_lock(app, root);
        if (!locks) return std::unexpected(locks.error());
        return discard_download(root, request.preferred_root, request.digest);
      });

  router.define<bridge::commands::managed_install_residue>(
      [](bridge::App& app, const std::optional<std::filesystem::path>& preferred_root,
         const std::optional<std::filesystem::path>& additional_root,
         const std::optional<std::string>& revision) -> Reply {
        auto managed_builds = managed_builds_dir(app);
        if (!managed_builds) return std::unexpected(text_of(managed_builds.error()));
        // The run tracker is polled before the runtime lock is tried, the same order
        // acquire_download_lock uses.
        if (auto polled = poll_running_game(app); !polled) return std::unexpected(text_of(polled.error()));
        auto lock = try_lock_file(*managed_builds, runtime_lock_name, false);
        if (!lock) return std::unexpected(text_of(lock.error()));
        // Holds zero, one or two extra roots, the preferred one first; the managed builds folder
        // is passed separately.
        std::vector<std::filesystem::path> roots;
        if (preferred_root) roots.push_back(*preferred_root);
        if (additional_root) roots.push_back(*additional_root);
        auto report = clean_install_residue(*managed_builds, roots, revision);
        if (!report) return std::unexpected(text_of(report.error()));
        return as_reply(write_residue_report(*report));
      });
}

}  // namespace quillmere::managed
