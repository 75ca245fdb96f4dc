/*
 * Turns save profiles, folders picked by the player and recorded locations into checked base
 * folders, and compares such folders. Each Location built here has a base that went through
 * check_save_location_path, which refuses links and ".." and resolves the part that exists. Names
 * that may differ in letter case are matched to the disk by folder_on_disk before that check, so
 * an entry of the wrong kind is still caught by it. Comparisons work on path text alone: lowered
 * text for equality, whole components for containment. Nothing is written or remembered, so an
 * answer describes the disk as it was during the call.
 */
#include "managed/saves/location.hpp"

#include <algorithm>

#include "managed/files/relative_path.hpp"
#include "platform/files.hpp"
#include "platform/process_text.hpp"
#include "platform/text_case.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// layout_folders hands out spans over these arrays, so they must keep static storage.
constexpr std::array<std::string_view, 2> orvik_folders = {"saves", "storage"};
constexpr std::array<std::string_view, 1> saves_folders = {"saves"};
constexpr std::array<std::string_view, 1> save_folders = {"save"};
constexpr std::array<std::string_view, 1> save_data_folders = {"savedata"};

// The path's components, without the empty element a trailing separator leaves.
std::vector<std::string> components_of(const std::filesystem::path& path) {
  // The root counts as a component: "/a/b/" and "/a/b" both give "/", "a", "b".
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (!part.empty()) out.push_back(text::utf8_of(part));
  }
  return out;
}

// Compares whole components byte for byte. Equal lists match, and an empty `outer` is a prefix of
// everything.
bool components_prefix(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

// A path with a trailing separator has an empty filename and would never match, so callers pass
// the result of last_name.
bool name_is(const std::filesystem::path& path, std::string_view name) {
  return equals_ignoring_ascii_case(text::utf8_of(path.filename()), name);
}

// The last real component (a trailing separator ignored).
std::filesystem::path last_name(const std::filesystem::path& path) {
  auto parts = components_of(path);
  return parts.empty() ? std::filesystem::path() : text::path_from_utf8(parts.back());
}

// Built from the components because parent_path() of "/a/b/" is "/a/b", while this gives "/a". A
// path of one component gives an empty path.
std::filesystem::path parent_of(const std::filesystem::path& path) {
  auto parts = components_of(path);
  std::filesystem::path out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out /= text::path_from_utf8(parts[i]);
  return out;
}

}  // namespace

std::span<const std::string_view> layout_folders(SaveLayout layout) {
  switch (layout) {
    case SaveLayout::orvik:
      return orvik_folders;
    case SaveLayout::saves:
      return saves_folders;
    case SaveLayout::save:
      return save_folders;
    case SaveLayout::save_data:
      return save_data_folders;
  }
  // Reached only for a value outside the enumeration, which then has no folders.
  return {};
}

namespace {

// A folder with at least one entry; anything else (a file, a link, an empty folder) holds no save data here.
std::expected<bool, ManagedError> holds_data(const std::filesystem::path& path) {
  auto info = platform::probe(path);
  if (!info) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return false;
  auto listing = platform::list_directory(path);
  if (!listing) return std::unexpected(ManagedError::io);
  return !listing->empty();
}

}  // namespace

std::expected<std::filesystem::path, ManagedError> folder_on_disk(const std::filesystem::path& base,
                                                                  std::string_view name) {
  auto listing = platform::list_directory(base);
  if (!listing) {
    const auto& failure = listing.error();
    // Nothing to match yet (or a file in the way, which the path checks refuse): the name as given.
    if (failure.problem == platform::FileProblem::not_found ||
        failure.problem == platform::FileProblem::not_plain || platform::is_not_found(failure.code) ||
        failure.code == std::errc::not_a_directory) {
      return text::join_utf8(base, name);
    }
    return std::unexpected(ManagedError::io);
  }
  std::vector<std::string> matches;
  for (const platform::DirectoryEntry& entry : *listing) {
    if (equals_ignoring_ascii_case(entry.name, name)) matches.push_back(entry.name);
  }
  if (matches.empty()) return text::join_utf8(base, name);
  // Links and other non-folders are matched too, so that the checks further on refuse them rather than
  // a fresh folder being made beside them.
  if (matches.size() == 1) return text::join_utf8(base, matches.front());
  // A directory listing has no fixed order; sorting makes the choice below the same on every run.
  std::sort(matches.begin(), matches.end());
  std::vector<std::string> with_data;
  for (const std::string& match : matches) {
    auto data = holds_data(text::join_utf8(base, match));
    if (!data) return std::unexpected(data.error());
    if (*data) with_data.push_back(match);
  }
  // With `name` "saves", an empty "saves" and a "SAVES" that holds files, "SAVES" is taken, so the
  // existing data is not missed.
  if (with_data.size() == 1) return text::join_utf8(base, with_data.front());
  // When several hold data, the exact spelling wins if it is among them, else the first in byte
  // order, so "SAVES" goes before "Saves". When none does, the given name is used even if only
  // other spellings exist.
  const auto& pool = with_data.empty() ? matches : with_data;
  if (std::find(pool.begin(), pool.end(), name) != pool.end() || with_data.empty()) return text::join_utf8(base, name);
  return text::join_utf8(base, pool.front());
}

// Each part is looked up in the folder chosen for the part before it. Once a part is missing, the
// listings below it find nothing and the remaining parts keep their given spelling.
std::expected<std::filesystem::path, ManagedError> join_on_disk(const std::filesystem::path& base,
                                                                std::string_view relative) {
  std::filesystem::path out = base;
  std::size_t start = 0;
  // For "data/7952987A" the first cut is at 4 and the second part starts at 5. The "<=" lets a
  // trailing "/" end in an empty part, which is skipped like the one between doubled separators.
  while (start <= relative.size()) {
    const std::size_t cut = relative.find('/', start);
    const std::string_view part =
        relative.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (!part.empty()) {
      auto next = folder_on_disk(out, part);
      if (!next) return std::unexpected(next.error());
      out = std::move(*next);
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return out;
}

// The paths returned need not exist. One folder that cannot be determined fails the whole list, so
// a caller never works on half a layout.
std::expected<std::vector<std::filesystem::path>, ManagedError> layout_paths(const Location& location) {
  std::vector<std::filesystem::path> out;
  for (std::string_view folder : layout_folders(location.layout)) {
    auto path = folder_on_disk(location.base, folder);
    if (!path) return std::unexpected(path.error());
    out.push_back(std::move(*path));
  }
  return out;
}

// For comparing only: on a disk that tells letter case apart, the lowered text may name a
// different folder.
std::string lowered_path_text(const std::filesystem::path& path) {
  return platform::unicode_lower(text::utf8_of(path));
}

bool same_save_location(const Location& a, const Location& b) {
  return a.layout == b.layout && lowered_path_text(a.base) == lowered_path_text(b.base);
}

// Purely textual and sensitive to case: "/a/../b" counts as inside "/a". Callers that need more
// lower both sides or check the paths first.
bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return components_prefix(components_of(inner), components_of(outer));
}

std::expected<std::filesystem::path, ManagedError> check_save_location_path(
    const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    const std::string name = text::utf8_of(part);
    if (name == "..") return std::unexpected(ManagedError::unsafe_path);
    // "." and the empty element of a trailing separator are dropped, as a Windows path parser does.
    if (name.empty() || name == ".") continue;
    parts.push_back(name);
  }
  // The path is walked from the root one component at a time so that a link in the middle is
  // noticed; canonical() alone would follow it silently.
  std::filesystem::path existing = path.root_path();
  std::size_t depth = 0;  // components of `parts` that exist
  {
    auto info = platform::probe(existing);
    if (!info) return std::unexpected(ManagedError::io);
    if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  }
  for (; depth < parts.size(); ++depth) {
    const std::filesystem::path next = text::join_utf8(existing, parts[depth]);
    auto info = platform::probe(next);
    if (!info) return std::unexpected(ManagedError::io);
    // Nothing can exist below a missing component, so the walk ends here and `depth` marks where
    // the missing rest begins.
    if (info->type == platform::FileType::missing) break;
    if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
    existing = next;
  }
  std::error_code ec;
  // canonical() needs an existing path, so only that part is resolved. If "/a/b/c" exists only as
  // far as "/a", `depth` is 1 and "b" and "c" are appended afterwards.
  std::filesystem::path resolved = std::filesystem::canonical(existing, ec);
  if (ec) return std::unexpected(ManagedError::io);
  for (std::size_t i = depth; i < parts.size(); ++i) resolved /= text::path_from_utf8(parts[i]);
  return resolved;
}

std::optional<std::string> process_environment(std::string_view name) {
  return platform::environment_variable(name);
}

SaveDataRoots save_data_root(const EnvironmentReader& environment) {
  SaveDataRoots roots;
  if (auto local = environment("LOCALAPPDATA"); local && !local->empty()) roots.local_app_data = text::path_from_utf8(*local);
  // Kept as text because save_profile_dir joins it to the game folder of whichever version it is
  // asked about.
  if (auto data = environment("ORVIK_DATA_DIR"); data && !data->empty()) roots.data_dir = *data;
  return roots;
}

// An empty result means there is no usable place, which callers must tell apart from an error.
// Without a profile the selected folder decides, the portable profile uses the game folder, and
// the remaining one uses the data folder setting before the per-user folder.
std::expected<std::optional<Location>, ManagedError> save_profile_dir(
    const SaveDataRoots& roots, const std::optional<std::string>& profile,
    const std::filesystem::path& game_folder, const std::optional<Location>& selected) {
  using Result = std::optional<Location>;
  auto resolved = [](const std::filesystem::path& base) -> std::expected<Result, ManagedError> {
    auto path = check_save_location_path(base);
    if (!path) return std::unexpected(path.error());
    return Result(Location{std::move(*path), SaveLayout::orvik});
  };
  // The selected folder is checked again on each call, as the disk may have changed since it was
  // chosen.
  if (!profile) {
    if (!selected) return Result{};
    auto path = check_save_location_path(selected->base);
    if (!path) return std::unexpected(path.error());
    return Result(Location{std::move(*path), selected->layout});
  }
  if (*profile == profile_portable_orvik) {
    // This join is made only for its error; the path used comes from join_on_disk, which follows
    // the spelling on disk but does no checking of its own.
    if (auto base = join_checked(game_folder, game_data_relative_path); !base)
      return std::unexpected(base.error());
    auto base = join_on_disk(game_folder, game_data_relative_path);
    if (!base) return std::unexpected(base.error());
    return resolved(*base);
  }
  if (*profile != profile_orvik) return std::unexpected(ManagedError::invalid_manifest);
  if (!roots.data_dir) {
    if (!roots.local_app_data) return Result{};
    // Gives "<local app data>/orvik/data/7952987A", each part spelt as on disk where it exists.
    auto base = join_on_disk(*roots.local_app_data,
                             std::string(per_user_folder_name) + "/" + std::string(game_data_relative_path));
    if (!base) return std::unexpected(base.error());
    return resolved(*base);
  }
  // An absolute data folder replaces the game folder; a relative one lies under it. The folder it names is
  // the player's text; only the game's own folder name below it is matched on disk.
  auto found = folder_on_disk(text::join_utf8(game_folder, *roots.data_dir), game_data_folder_name);
  if (!found) return std::unexpected(found.error());
  const std::filesystem::path candidate = std::move(*found);
  // The test is on text only. A data folder of "../x" still counts as inside here, and the check
  // in `resolved` then refuses it for its "..".
  if (path_inside(candidate, game_folder)) return resolved(candidate);
  // Outside the game folder only the very folder the player located is used.
  if (!selected || selected->layout != SaveLayout::orvik) return Result{};
  auto path = check_save_location_path(candidate);
  if (!path) return std::unexpected(path.error());
  // The checked candidate is compared with the selected base as recorded, so a base that was not
  // stored in its resolved form may fail to match.
  if (lowered_path_text(*path) != lowered_path_text(selected->base)) return Result{};
  return Result(Location{std::move(*path), SaveLayout::orvik});
}

// Every marker folder along the path is tested, not just the first. Below each one the next
// component must be this build's hash, byte for byte, so a path ending at the marker itself is
// refused, while a path without a marker passes.
std::expected<void, ManagedError> check_location_owner(const std::filesystem::path& path,
                                                       std::string_view build_id) {
  const std::string own = build_hash(build_id);
  const auto parts = components_of(path);
  std::filesystem::path prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix /= text::path_from_utf8(parts[i]);
    if (!equals_ignoring_ascii_case(parts[i], managed_marker_folder_name)) continue;
    if (!path_inside(path, prefix / own)) return std::unexpected(ManagedError::unsafe_path);
  }
  return {};
}

// The store may lie under the base as long as it is beside the layout folders: with base "/g" and
// folder "saves", "/g/store" is accepted and "/g/saves/store" is not. The store path is resolved
// here but the base is taken as given, so it should already have been checked.
std::expected<void, ManagedError> check_location_outside_store(const std::filesystem::path& store_folder,
                                                               const Location& location) {
  auto store = check_save_location_path(store_folder);
  if (!store) return std::unexpected(store.error());
  if (path_inside(location.base, *store)) return std::unexpected(ManagedError::unsafe_path);
  auto folders = layout_paths(location);
  if (!folders) return std::unexpected(folders.error());
  for (const auto& folder : *folders) {
    if (path_inside(*store, folder)) return std::unexpected(ManagedError::unsafe_path);
  }
  return {};
}

// For a base "<managed>/<old version>/bin/data/7952987A" whose version has the working directory
// "bin", "bin" is cut off and the result is "<game_folder>/data/7952987A". If no record matches
// the old folder, the result is "<content_folder>/bin/data/7952987A".
std::expected<Location, ManagedError> relocate_save_location(const Location& location,
                                                             const std::filesystem::path& managed_folder,
                                                             const std::vector<Version>& versions,
                                                             const std::filesystem::path& content_folder,
                                                             const std::filesystem::path& game_folder) {
  auto managed = check_save_location_path(managed_folder);
  if (!managed) return std::unexpected(managed.error());
  const auto parts = components_of(location.base);
  // P walks from the base upwards; P = the first `n` components.
  for (std::size_t n = parts.size(); n >= 2; --n) {
    if (!equals_ignoring_ascii_case(parts[n - 2], managed_marker_folder_name)) continue;
    const std::string& own_name = parts[n - 1];
    const std::filesystem::path managed_name = last_name(*managed);
    // A location in some other managed folder is refused rather than left where it is.
    if (managed_name.empty() || own_name != text::utf8_of(managed_name))
      return std::unexpected(ManagedError::unsafe_path);
    if (n == parts.size()) return std::unexpected(ManagedError::unsafe_path);  // no version folder below
    const std::string& first = parts[n];
    if (!json::is_valid_utf8(first) || first.size() <= 8 || !is_version_dir_name(first)) {
      return std::unexpected(ManagedError::unsafe_path);
    }
    // Only the error matters here; the joined path itself is not used.
    if (auto joined = join_checked(*managed, first); !joined) return std::unexpected(joined.error());
    std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(n) + 1, parts.end());
    for (const std::string& part : rest) {
      // These parts are appended to a new folder below, where a ".." would lead out of it.
      if (part == "." || part == "..") return std::unexpected(ManagedError::unsafe_path);
    }
    std::filesystem::path new_base;
    const Version* match = nullptr;
    for (const Version& v : versions) {
      if (equals_ignoring_ascii_case(v.directory, first)) {
        match = &v;
        break;
      }
    }
    std::optional<std::vector<std::string>> below_working;
    if (match && match->working_directory) {
      std::vector<std::string> working;
      for (const auto& piece : text::path_from_utf8(*match->working_directory)) {
        if (!piece.empty()) working.push_back(text::utf8_of(piece));
      }
      // An empty remainder is still a value: a base equal to the old working directory maps to the
      // game folder itself. Only a base outside that directory leaves the optional unset.
      if (components_prefix(rest, working))
        below_working =
            std::vector<std::string>(rest.begin() + static_cast<std::ptrdiff_t>(working.size()), rest.end());
    }
    if (below_working) {
      new_base = game_folder;
      for (const auto& part : *below_working) new_base /= text::path_from_utf8(part);
    } else {
      new_base = content_folder;
      for (const auto& part : rest) new_base /= text::path_from_utf8(part);
    }
    // The new base may not exist yet, which the check allows.
    auto checked = check_save_location_path(new_base);
    if (!checked) return std::unexpected(checked.error());
    return Location{std::move(*checked), location.layout};
  }
  // No marker folder lies above the base, so it does not move with a version; it is still checked
  // again.
  auto checked = check_save_location_path(location.base);
  if (!checked) return std::unexpected(checked.error());
  return Location{std::move(*checked), location.layout};
}

std::filesystem::path location_display_path(const Location& location) {
  if (location.layout == SaveLayout::orvik) return location.base;
  const std::string_view folder = layout_folders(location.layout).front();
  auto found = folder_on_disk(location.base, folder);
  // This function cannot report an error, so a base that cannot be listed falls back to the
  // standard folder name.
  return found ? std::move(*found) : text::join_utf8(location.base, folder);
}

bool path_in_location(const std::filesystem::path& path, const Location& location) {
  // Letter case aside: a folder that differs only by case may be the same one on another disk.
  const std::filesystem::path lowered = text::path_from_utf8(lowered_path_text(path));
  for (std::string_view folder : layout_folders(location.layout)) {
    // The standard names are enough here, without asking the disk, because both sides are lowered.
    if (path_inside(lowered, text::path_from_utf8(lowered_path_text(text::join_utf8(location.base, folder)))))
      return true;
  }
  return false;
}

bool is_export_folder_name(std::string_view name) {
  return name.size() > 8 && name.starts_with(export_folder_prefix);
}

// The tests run from the most specific name to the least: the data folder itself, a save folder
// directly inside it, and only then the choice that depends on the profile.
std::expected<Location, ManagedError> classify_picked_folder(const std::filesystem::path& folder,
                                                             bool version_has_profile) {
  auto info = platform::probe(folder);
  // A picked folder that has vanished is an error here, although check_save_location_path would
  // accept a missing one.
  if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  const std::filesystem::path name = last_name(folder);
  if (name.empty() || !json::is_valid_utf8(text::utf8_of(name)))
    return std::unexpected(ManagedError::unsafe_path);
  auto resolved = [](const std::filesystem::path& base,
                     SaveLayout layout) -> std::expected<Location, ManagedError> {
    auto path = check_save_location_path(base);
    if (!path) return std::unexpected(path.error());
    return Location{std::move(*path), layout};
  };
  if (name_is(name, game_data_folder_name)) return resolved(folder, SaveLayout::orvik);
  const std::filesystem::path parent = parent_of(folder);
  const std::filesystem::path parent_name = last_name(parent);
  // A path of a single component, such as "/", has no parent that could serve as the base.
  if (parent_name.empty()) return std::unexpected(ManagedError::unsafe_path);
  const std::filesystem::path& parent_path = parent;
  // Picking "7952987A/saves" selects the folder above it, because the Orvik layout covers "saves"
  // and "storage" together.
  if (name_is(parent_name, game_data_folder_name) && (name_is(name, "saves") || name_is(name, "storage"))) {
    return resolved(parent_path, SaveLayout::orvik);
  }
  // Without a profile the picked folder's own name gives the layout and its parent the base:
  // "/g/SaveData" becomes base "/g" with save_data. Other names are refused.
  if (!version_has_profile) {
    if (name_is(name, "save")) return resolved(parent_path, SaveLayout::save);
    if (name_is(name, "saves")) return resolved(parent_path, SaveLayout::saves);
    if (name_is(name, "savedata")) return resolved(parent_path, SaveLayout::save_data);
    return std::unexpected(ManagedError::unsafe_path);
  }
  // With a profile only the Orvik layout applies, so the pick is read as the folder that contains
  // the data folder: "/g/data" gives "/g/data/7952987A", whether or not that exists yet.
  auto data = folder_on_disk(folder, game_data_folder_name);
  if (!data) return std::unexpected(data.error());
  return resolved(*data, SaveLayout::orvik);
}

std::expected<VersionFolders, ManagedError> version_folders(const std::filesystem::path& managed_folder,
                                                            const Version& version) {
  // The name comes from a state record, so its form is tested before it becomes part of a path.
  if (!is_version_dir_name(version.directory)) return std::unexpected(ManagedError::unsafe_path);
  auto folder = join_checked(managed_folder, version.directory);
  if (!folder) return std::unexpected(folder.error());
  // Both start as the version folder; without a working directory the game folder stays the same.
  VersionFolders out{*folder, *folder};
  if (version.working_directory) {
    auto game = join_checked(*folder, *version.working_directory);
    if (!game) return std::unexpected(game.error());
    out.game_folder = std::move(*game);
  }
  return out;
}

}  // namespace quillmere::managed
