/*
 * Builds the core step by step and splits termination in two, closing the transfers first and then
 * waiting for them to end.
 */
#include "app/start.hpp"

#include "account/account_session.hpp"
#include "app/assembly.hpp"
#include "app/shutdown/exit_command.hpp"
#include "config/config.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::app {

std::expected<std::unique_ptr<Core>, std::string> start_core(std::shared_ptr<bridge::AppHost> host,
                                                             std::shared_ptr<bridge::FolderPicker> picker,
                                                             const StartOptions& options) {
  bridge::AppPaths paths = bridge::resolve_app_paths(config::application_id);
  // Overrides go in before the Core exists, because App hands out its paths read-only.
  if (!options.data_dir.empty()) paths.local_data = text::path_from_utf8(options.data_dir);
  if (!options.downloads_dir.empty()) paths.downloads = text::path_from_utf8(options.downloads_dir);
  // Checked after the override, so --data-dir also serves where no home is known.
  if (paths.local_data.empty())
    return std::unexpected(std::string("the local data folder cannot be resolved"));
  auto core = std::make_unique<Core>(std::move(host), std::move(paths));
  register_states(core->app);
  core->app.states().manage<bridge::FolderPicker>(std::move(picker));
  // Runs after `register_states`, because it looks up the account session and the HTTP client with
  // `find` and skips whichever is not there.
  apply_start_options(options, core->app);
  define_commands(core->router);
  return core;
}

bool begin_termination(bridge::App& app) {
  return shutdown::pause_transfers_for_good(app);
}

void wait_for_termination(bridge::App& app) {
  shutdown::wait_for_transfers(app);
}

}  // namespace quillmere::app
