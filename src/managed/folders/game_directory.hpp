// Which folder is the player's game folder for a game base, and making a chosen one stick.
//
// Without a chosen folder the launcher offers what it already knows: the folder remembered for the game base
// ("game-directories/<H>.json" in the managed-builds folder, one JSON string, H = SHA-256 of the game base
// key), then the folder the build's installed version uses, then the folders other installed builds of the
// same game base use, newest record first. A chosen folder that passes the check leaves the game base's
// exclusions and is either remembered for future installs or written into the build's installed version.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/bootstrap.hpp"
#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/folders/game_exclusions.hpp"
#include "managed/folders/game_folder.hpp"
#include "managed/state/locks.hpp"

namespace quillmere::managed {

struct GameDirectoryCheck {
  std::filesystem::path path;
  bool reused = false;  // from the launcher's own knowledge rather than chosen by the player
  std::vector<GameFileProblem> problems;
};

// <managed-builds>/game-directories/<H>.json, joined without passing through a link.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> game_directory_record_path(
    const std::filesystem::path& managed_builds, std::string_view game_base);

// The first usable folder of the resolution order, else the best unusable one (the installed version's,
// then the remembered one), else nothing. Excluded folders are passed over. Fails on an unreadable or
// damaged exclusion store, remembered record or own state record ("io", "state").
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, ManagedError> resolve_game_directory(
    const std::filesystem::path& managed_builds, std::string_view build_id, std::string_view game_base,
    const catalog::GameBase& game);

// Replaces the game base's remembered folder atomically.
[[nodiscard]] std::expected<void, ManagedError> remember_game_directory(
    const std::filesystem::path& managed_builds, std::string_view game_base,
    const std::filesystem::path& folder);

// Writes the folder into the build's current version: "not-installed" without one, "cleanup-pending" during
// an uninstall, "game-directory" when the version was installed for another game base or another primary
// executable.
[[nodiscard]] std::expected<void, ManagedError> apply_game_directory(
    const std::filesystem::path& managed_builds, std::string_view build_id, std::string_view game_base,
    const catalog::GameBase& game, const std::filesystem::path& folder);

struct GameDirectoryRequest {
  std::string build_id;
  std::string game_base;
  catalog::GameBase game;
  std::optional<std::filesystem::path> selected_path;
  bool apply_to_installed = false;
};

// The command's work once the managed-builds folder is known. `take_runtime_lock` is called only for
// `apply_to_installed` with a chosen folder, before anything is read, and its lock is held to the end.
// Null when nothing was chosen and nothing is known.
[[nodiscard]] std::expected<std::optional<GameDirectoryCheck>, ManagedError> select_game_directory(
    ExclusionLock& exclusion_lock, const std::filesystem::path& managed_builds,
    const GameDirectoryRequest& request,
    const std::function<std::expected<FileLock, ManagedError>()>& take_runtime_lock);

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Schema<managed::GameDirectoryCheck> {
  using T = managed::GameDirectoryCheck;
  static constexpr auto value =
      record<T>("GameDirectoryCheck", Positional{3, 3}, Unknown::skip, field<&T::path>("path"),
                field<&T::reused>("reused"), field<&T::problems>("problems"));
};

}  // namespace quillmere::json
