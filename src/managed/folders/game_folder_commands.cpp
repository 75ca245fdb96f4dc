/*
 * Connects the page's game-folder commands to the search, the exclusion stores and the
 * game-directory logic. The handlers share one state object, which holds the registration of the
 * running search and the lock for changing exclusions. A search passes through the list of allowed
 * starts, the choice of roots and the walk, and is registered before the walk and unregistered
 * after it. Running out of memory in a search or a game-directory request is turned into an
 * ordinary "state" error.
 */
#include "managed/folders/game_folder_commands.hpp"

#include <memory>
#include <new>

#include "managed/folders/game_directory.hpp"
#include "managed/folders/game_exclusions.hpp"
#include "managed/folders/game_search.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/paths.hpp"
#include "platform/files.hpp"
#include "platform/local_drives.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// What the commands share for the life of the process: the one running search and the lock over every
// exclusion store.
struct GameFolderState {
  GameSearchRegistration search;
  // Handed to both the exclude command and the game-directory command, so that their changes to
  // the stores take turns.
  ExclusionLock exclusions;
};

// The folders a search may start from: the player's home folder first (games mostly live below it, deeper
// than a walk from its drive reaches), then the machine's drives.
std::vector<std::string> local_drives(const bridge::App& app) {
  // The state is optional; without a registered source the drives are read from "/".
  const LocalDriveSource* source = app.states().find<LocalDriveSource>();
  std::vector<std::string> drives =
      platform::local_drive_roots(source ? source->system_root : std::filesystem::path("/"));
  if (auto home = platform::home_search_root()) {
    // Erased before it is inserted, so a home folder that is also a drive is listed once. The
    // position matters, because walk_roots keeps this order and the walk takes its starts in it.
    std::erase(drives, *home);
    drives.insert(drives.begin(), std::move(*home));
  }
  return drives;
}

// Steam keeps its games five folders below the home folder; its library is walked as a start of its own
// when the home folder is, as long as every folder on the way is a real one.
constexpr std::string_view steam_library = ".local/share/Steam/steamapps/common";

std::optional<std::string> steam_library_root(const std::string& home) {
  // Relies on the home root ending in '/', which is cut off because the loop puts a '/' before
  // each part: "/home/user/" becomes "/home/user", then "/home/user/.local", and so on down to
  // "common".
  std::string path = home.substr(0, home.size() - 1);
  std::string_view rest = steam_library;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    path += '/';
    path += rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    // Each prefix is probed, not just the full path, so a part that is not a plain folder ends the
    // attempt at that point.
    auto info = platform::probe(text::path_from_utf8(path));
    if (!info || info->type != platform::FileType::directory) return std::nullopt;
  }
  // The closing '/' gives the library the same form as the other roots, which the walk compares as
  // text.
  return path + '/';
}

// The walk's roots: the drives the page named, each exactly one of the machine's drives, in drive order and
// each once.
std::expected<std::vector<std::string>, ManagedError> walk_roots(const std::vector<std::string>& drives,
                                                                 const std::vector<std::string>& named) {
  if (named.empty() || named.size() > platform::max_local_drives + 1)  // the drives and the home folder
    return std::unexpected(ManagedError::unsafe_path);
  for (const std::string& text : named) {
    // The comparison is exact text, so "/mnt/data" does not match the drive "/mnt/data/". One
    // unknown name refuses the whole request, which keeps the page from starting a walk in a
    // folder of its own choosing.
    if (std::find(drives.begin(), drives.end(), text) == drives.end()) {
      return std::unexpected(ManagedError::unsafe_path);
    }
  }
  std::vector<std::string> roots;
  // Looping over the drives instead of the names gives both the order and the single mention:
  // drives "/home/user/", "/", "/mnt/data/" with names "/mnt/data/", "/", "/" give "/",
  // "/mnt/data/".
  for (const std::string& drive : drives) {
    if (std::find(named.begin(), named.end(), drive) != named.end()) roots.push_back(drive);
  }
  if (auto home = platform::home_search_root();
      home && std::find(roots.begin(), roots.end(), *home) != roots.end()) {
    // Added after the names were checked, since the library is not a drive the page may name. As a
    // root it starts at depth 0, so the walk's depth limit counts from the library and not from
    // the home folder.
    if (auto library = steam_library_root(*home)) roots.push_back(std::move(*library));
  }
  return roots;
}

std::expected<GameSearchResult, ManagedError> search(GameFolderState& state, const bridge::App& app,
                                                     const std::string& id,
                                                     const std::vector<std::string>& named,
                                                     const std::string& game_base,
                                                     const catalog::GameBase& game) {
  // Everything that can fail before the registration comes first, so these early returns leave no
  // search behind. The game base key is checked later, by load_game_exclusions.
  if (!is_valid_identifier(id)) return std::unexpected(ManagedError::invalid_manifest);
  auto managed_builds = managed_builds_dir(app);
  if (!managed_builds) return std::unexpected(managed_builds.error());
  auto flag = state.search.begin(id);
  if (!flag) return std::unexpected(flag.error());

  // The lambda gathers the returns and std::bad_alloc in one value, so that control reaches end()
  // below. A registration left in place would make begin() answer "busy" until that search is
  // cancelled.
  auto walked = [&]() -> std::expected<GameSearchResult, ManagedError> {
    try {
      const std::vector<std::string> drives = local_drives(app);
      auto roots = walk_roots(drives, named);
      if (!roots) return std::unexpected(roots.error());
      auto exclusions = load_game_exclusions(*managed_builds, game_base);
      if (!exclusions) return std::unexpected(exclusions.error());
      // The flag is the very object that the cancel command sets, so a cancel reaches the walk
      // while it runs. The full drive list goes along so that the walk can tell a local drive from
      // other mount points.
      return walk_for_game_folder(*roots, game, *exclusions, **flag, drives);
    } catch (const std::bad_alloc&) {
      return std::unexpected(ManagedError::state);
    }
  }();
  if (auto ended = state.search.end(*flag); !ended) return std::unexpected(ended.error());
  return walked;
}

}  // namespace

void define_game_folder_commands(bridge::CommandRouter& router) {
  // Each handler that needs the state captures its own shared pointer, so the state lives as long
  // as the last of them.
  auto state = std::make_shared<GameFolderState>();
  bridge::App* app = &router.app();

  router.define<bridge::commands::fixed_game_drives>([app] { return local_drives(*app); });

  router.define<bridge::commands::search_game_drives>(
      [state](bridge::App& app, const std::string& id, const std::vector<std::string>& drives,
              const std::string& game_base,
              const catalog::GameBase& game) { return search(*state, app, id, drives, game_base, game); });

  // Only sets the flag; the registration is removed by the search itself once its walk has
  // noticed. An id that is not the current search's does nothing.
  router.define<bridge::commands::cancel_game_search>(
      [state](const std::string& id) { state->search.cancel(id); });

  router.define<bridge::commands::exclude_game_directory>(
      [state](bridge::App& app, const std::string& game_base,
              const std::filesystem::path& path) -> std::expected<void, ManagedError> {
        auto managed_builds = managed_builds_dir(app);
        if (!managed_builds) return std::unexpected(managed_builds.error());
        return update_game_exclusions(state->exclusions, *managed_builds, game_base, path, /*add=*/true);
      });

  router.define<bridge::commands::managed_game_directory>(
      [state](bridge::App& app, const std::string& build_id, const std::string& game_base,
              const catalog::GameBase& game, const std::optional<std::filesystem::path>& selected_path,
              const std::optional<bool>& apply_to_installed)
          -> std::expected<std::optional<GameDirectoryCheck>, ManagedError> {
        // Both keys are checked before the managed-builds folder is even looked up.
        if (!is_valid_identifier(build_id) || !is_valid_identifier(game_base)) {
          return std::unexpected(ManagedError::invalid_manifest);
        }
        auto managed_builds = managed_builds_dir(app);
        if (!managed_builds) return std::unexpected(managed_builds.error());
        try {
          const GameDirectoryRequest request{build_id, game_base, game, selected_path,
                                             apply_to_installed.value_or(false)};
          return select_game_directory(state->exclusions, *managed_builds, request,
                                       [&app] { return try_runtime_lock(app); });
        } catch (const std::bad_alloc&) {
          return std::unexpected(ManagedError::state);
        }
      });
}

}  // namespace quillmere::managed
