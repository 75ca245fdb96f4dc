// Where a game build keeps its save data, described as a base folder and a layout, and the rules that decide
// which such place belongs to an installed version.
//
// The store never moves a game's saves: it only describes their folder, checks every path it will later scan,
// copy into or restore over, and refuses (never repairs) a path that is badly shaped, runs through a link or
// reaches into another build's managed folder.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed {

// Which sub-folders of the base hold the save data.
enum class SaveLayout : std::uint8_t { orvik, saves, save, save_data };

struct Location {
  std::filesystem::path base;
  SaveLayout layout = SaveLayout::orvik;
  friend bool operator==(const Location&,
                         const Location&) = default;  // byte for byte, see same_save_location
};

inline constexpr std::string_view game_data_folder_name = "7952987A";
inline constexpr std::string_view game_data_relative_path = "data/7952987A";
inline constexpr std::string_view per_user_folder_name = "orvik";
inline constexpr std::string_view profile_orvik = "orvik";
inline constexpr std::string_view profile_portable_orvik = "portable-orvik";
inline constexpr std::string_view export_folder_prefix = "QVZ-save-";

// The layout folders under the base, in the order they are scanned, backed up and swapped.
[[nodiscard]] std::span<const std::string_view> layout_folders(SaveLayout layout);

// The entry `name` of `base` as it is spelt on disk. Save folder names are recognised without regard to
// letter case, but what is read and written is the folder as the disk names it: where several entries differ
// from `name` only by case, the one holding data wins, else `name` itself. No match, or a base that does not
// exist yet, gives `name`; "io" when the base cannot be listed.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> folder_on_disk(
    const std::filesystem::path& base, std::string_view name);
// `base` joined with the "/"-separated fixed names of `relative`, each one spelt as on disk while the folders
// exist.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> join_on_disk(
    const std::filesystem::path& base, std::string_view relative);
// The location's layout folders as they stand on disk, in the order of `layout_folders`.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, ManagedError> layout_paths(
    const Location& location);

// Same location: equal layouts, and base paths equal after full Unicode lower-casing of their text (bytes
// that are not UTF-8 read as U+FFFD). No other normalisation.
[[nodiscard]] bool same_save_location(const Location& a, const Location& b);
// The text of a path lower-cased as `same_save_location` compares it.
[[nodiscard]] std::string lowered_path_text(const std::filesystem::path& path);

// Component-wise prefix test: `inner` lies inside `outer` (or equals it).
[[nodiscard]] bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// An absolute path without a ".." component whose existing part is made of plain folders only ("unsafe-path";
// "io" when a metadata read fails), resolved to the canonical form of its deepest existing ancestor with the
// missing rest appended unchanged.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> check_save_location_path(
    const std::filesystem::path& path);

// The environment as the saves store reads it; tests replace it.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] std::optional<std::string> process_environment(std::string_view name);

// The per-user data folders a game build may keep its saves under, read when the saves store opens.
struct SaveDataRoots {
  std::optional<std::filesystem::path> local_app_data;  // "LOCALAPPDATA"
  std::optional<std::string> data_dir;                  // "ORVIK_DATA_DIR"
};
// An empty value counts as unset.
[[nodiscard]] SaveDataRoots save_data_root(const EnvironmentReader& environment = process_environment);

// The location a save profile gives, from the version's game folder and the folder the player located.
// Nothing when the profile names no place the store may use; "invalid-manifest" for an unknown profile.
[[nodiscard]] std::expected<std::optional<Location>, ManagedError> save_profile_dir(
    const SaveDataRoots& roots, const std::optional<std::string>& profile,
    const std::filesystem::path& game_folder, const std::optional<Location>& selected);

// A path under some ".qvz-managed" folder must lie in this build's own folder there ("unsafe-path").
[[nodiscard]] std::expected<void, ManagedError> check_location_owner(const std::filesystem::path& path,
                                                                     std::string_view build_id);

// A location may neither lie inside the saves store nor hold it in one of its layout folders.
[[nodiscard]] std::expected<void, ManagedError> check_location_outside_store(
    const std::filesystem::path& store_folder, const Location& location);

// Maps a location inside an older version folder of the build onto the same place in a new content or game
// folder; any other location stays where it is.
[[nodiscard]] std::expected<Location, ManagedError> relocate_save_location(
    const Location& location, const std::filesystem::path& managed_folder,
    const std::vector<Version>& versions, const std::filesystem::path& content_folder,
    const std::filesystem::path& game_folder);

// The folder the player is shown: the base for the Orvik layout, else its one layout folder.
[[nodiscard]] std::filesystem::path location_display_path(const Location& location);
// Whether `path` lies inside one of the location's layout folders.
[[nodiscard]] bool path_in_location(const std::filesystem::path& path, const Location& location);
// A folder name an export created ("QVZ-save-" and more).
[[nodiscard]] bool is_export_folder_name(std::string_view name);

// The location a folder picked by the player stands for.
[[nodiscard]] std::expected<Location, ManagedError> classify_picked_folder(
    const std::filesystem::path& folder, bool version_has_profile);

// The version's game folder: the version folder joined with its working directory, if any. The version folder
// name must follow the version-folder rule ("unsafe-path").
struct VersionFolders {
  std::filesystem::path version_folder;
  std::filesystem::path game_folder;
};
[[nodiscard]] std::expected<VersionFolders, ManagedError> version_folders(
    const std::filesystem::path& managed_folder, const Version& version);

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Variants<managed::SaveLayout> {
  static constexpr std::array value = {
      std::pair{std::string_view("Orvik"), managed::SaveLayout::orvik},
      std::pair{std::string_view("Saves"), managed::SaveLayout::saves},
      std::pair{std::string_view("Save"), managed::SaveLayout::save},
      std::pair{std::string_view("SaveData"), managed::SaveLayout::save_data},
  };
};

template <>
struct Schema<managed::Location> {
  static constexpr auto value = record<managed::Location>("Location", Positional{2, 2}, Unknown::skip,
                                                          field<&managed::Location::base>("base"),
                                                          field<&managed::Location::layout>("layout"));
};

}  // namespace quillmere::json
