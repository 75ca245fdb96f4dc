// The one check of a player's game folder: does it hold what the game base says a usable copy of the game
// holds? The install, the drive search and the game-directory command all decide with it.
//
// The game base (catalog::GameBase) names the primary executable and the required files with their minimum
// sizes. The check only reads metadata and the executable's header; it never changes the folder.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/bootstrap.hpp"
#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

enum class GameFileProblemKind : std::uint8_t { missing, too_small, invalid_executable };

// One finding about one entry of the game base.
struct GameFileProblem {
  std::string path;  // the entry's relative path exactly as the game base gives it
  GameFileProblemKind kind = GameFileProblemKind::missing;
  friend bool operator==(const GameFileProblem&, const GameFileProblem&) = default;
};

// What is wrong with `folder` for `game`, one problem at most per entry, in entry order: the primary
// executable first (no minimum size) unless a required file names it (ASCII case ignored), then every
// required file in its order. An empty list means the folder is usable.
//
// Only two things are errors: "invalid-manifest" for a game base without required files (checked before the
// folder is looked at) and "unsafe-path" for an entry path that is not a checked relative path. Everything
// the file system does (a relative or missing folder, a link on the way, a folder where a file should be, an
// unreadable file) makes the entry "missing". The size test comes before the executable test.
[[nodiscard]] std::expected<std::vector<GameFileProblem>, ManagedError> validate_game_folder(
    const std::filesystem::path& folder, const catalog::GameBase& game);

// Success for a usable folder, "game-directory" when the folder has any problem, else the validation's error.
[[nodiscard]] std::expected<void, ManagedError> check_game_folder(const std::filesystem::path& folder,
                                                                  const catalog::GameBase& game);

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Variants<managed::GameFileProblemKind> {
  static constexpr std::array value = {
      std::pair{std::string_view("missing"), managed::GameFileProblemKind::missing},
      std::pair{std::string_view("too-small"), managed::GameFileProblemKind::too_small},
      std::pair{std::string_view("invalid-executable"), managed::GameFileProblemKind::invalid_executable},
  };
};

template <>
struct Schema<managed::GameFileProblem> {
  using T = managed::GameFileProblem;
  static constexpr auto value = record<T>("GameFileProblem", Positional{2, 2}, Unknown::skip,
                                          field<&T::path>("path"), field<&T::kind>("kind"));
};

}  // namespace quillmere::json
