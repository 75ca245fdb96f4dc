/*
 * Connects the saves code to the bridge and to the build code. The command body collects what
 * needs the player first, then settles a finished game, takes the runtime lock and passes the
 * request to perform_save_action. define_save_commands registers that body with the router and
 * fills the function slots in SaveArms, through which recovery and hand-over are called.
 */
#include "managed/saves/save_commands.hpp"

#include "bridge/folder_picker.hpp"
#include "bridge/router.hpp"
#include "managed/install/session_arms.hpp"
#include "managed/saves/hand_over.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/paths.hpp"

namespace quillmere::managed {

std::expected<std::optional<SaveReply>, ManagedError> managed_save_action(bridge::App& app,
                                                                          bridge::Window* window,
                                                                          const std::string& build_id,
                                                                          const SaveActionRequest& request) {
  if (auto id = check_build_id(build_id); !id) return std::unexpected(id.error());
  auto folder = managed_builds_dir(app);
  if (!folder) return std::unexpected(folder.error());

  // The player may take as long as needed over the folder: nothing is locked while the picker is open.
  std::optional<std::filesystem::path> picked;
  // Kinds of action without a picker title skip this block and leave `picked` empty.
  if (const auto title = save_action_picker_title(request.kind)) {
    auto* picker = app.states().find<bridge::FolderPicker>();
    if (!picker) return std::unexpected(ManagedError::state);
    picked = picker->pick_folder(window, *title, std::nullopt);
    // A cancel is a success that holds an empty optional, not an error.
    if (!picked) return std::optional<SaveReply>{};
    if (!picked->is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  }

  // A game that has ended gives its session's hold on "runtime.lock" back when the tracker is polled.
  if (auto polled = poll_running_game(app); !polled) return std::unexpected(polled.error());
  // This must follow the poll, or the session of a game that has already ended could still hold
  // the lock. `runtime` stays in scope until the function returns, so the lock covers the whole
  // action.
  auto runtime = try_lock_file(*folder, runtime_lock_name, false);
  if (!runtime) return std::unexpected(runtime.error());
  auto reply = perform_save_action(ManagedRoot{*folder, build_id}, request, picked);
  if (!reply) return std::unexpected(reply.error());
  return std::optional<SaveReply>(std::move(*reply));
}

void define_save_commands(bridge::CommandRouter& router) {
  // The build state and the build actions reach the saves store through these.
  SaveArms& arms = save_arms(router.app());
  arms.recover = [](const std::filesystem::path& managed_builds, std::string_view build_id) {
    // The root gets its own string made from the view, so it does not depend on the caller's
    // buffer.
    return recover_saves(ManagedRoot{managed_builds, std::string(build_id)});
  };
  arms.hand_over = [](const ManagedRoot& root, const Record& record, const HandOverTarget* target) {
    // Without a target `next` stays empty, which hand_over_save_data receives as "no target",
    // distinct from a target whose details are unknown.
    std::optional<SaveHandOverTarget> next;
    if (target) {
      next = SaveHandOverTarget{target->folder, std::nullopt, std::nullopt, std::nullopt};
      // A target may come without a version; then only its folder is passed on and the other three
      // fields stay empty.
      if (const Version* v = target->version) {
        next->working_directory = v->working_directory;
        next->save_profile = v->save_profile;
        next->game_base = v->game_base;
      }
    }
    return hand_over_save_data(root, record, next);
  };
  router.define<bridge::commands::managed_save_action>(
      [](bridge::App& app, bridge::Window& window, const std::string& build_id,
         const SaveActionRequest& request) { return managed_save_action(app, &window, build_id, request); });
}

}  // namespace quillmere::managed
