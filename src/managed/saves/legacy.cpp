/*
 * Searches a build's own version folders for leftover save data, and works out which other builds
 * use an overlapping save folder. The first search turns each version folder into a few candidate
 * bases, then puts each base through the path check, a duplicate test and a scan before it becomes
 * an entry. The second walks the state records in the managed root, resolves the location of each
 * other build that has a current version, and compares layout folders in lowered form. Nothing is
 * kept between calls, and the store is only read.
 */
#include "managed/saves/legacy.hpp"

#include <algorithm>
#include <set>

#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/saves/scan.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// An empty text passes, so the length has to be settled first; shared_builds hands over exactly 64
// characters.
bool is_hex_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Every build id the index knows.
std::set<std::string> known_ids(const Index& index) {
  // One id can stand in several of these maps and in many slots; the set folds the repeats.
  std::set<std::string> ids = index.builds;
  for (const auto& [id, _] : index.selected) ids.insert(id);
  for (const auto& [id, _] : index.last_active) ids.insert(id);
  for (const Slot& slot : index.slots) {
    for (const auto& [id, _] : slot.versions) ids.insert(id);
  }
  return ids;
}

}  // namespace

// `target` supplies the layout that candidates are read with and is itself left out of the result.
std::expected<LegacySearch, ManagedError> find_legacy_saves(const ManagedRoot& root, const Record& record,
                                                            const Location& target) {
  auto managed = managed_marker_path(root, record.root, false);
  if (!managed) return std::unexpected(managed.error());
  auto listing = platform::list_directory(*managed);
  if (!listing) return std::unexpected(ManagedError::io);

  LegacySearch search;
  std::vector<Location> found;
  const Version* current = record.current_version();
  for (const auto& entry : *listing) {
    const std::string& name = entry.name;
    // Entries that are not named like a version folder are passed over uncounted; one that is but
    // cannot be opened as such raises `skipped`.
    if (!json::is_valid_utf8(name) || name.size() < 8 || !name.starts_with("version-")) continue;
    auto folder = existing_version_dir(*managed, name);
    if (!folder) {
      ++search.skipped;
      continue;
    }
    const Version* rec = nullptr;
    for (const Version& v : record.versions) {
      if (v.directory == name) {
        rec = &v;
        break;
      }
    }
    // Candidate game folders: the version folder, then its sub-folders "Orvik" and the working directory.
    std::set<std::string> subfolders{"Orvik"};
    // A folder that no record names borrows the current version's working directory, since its own
    // is unknown. Both pointers can be null, and then only the fixed candidates remain.
    const Version* working_from = rec ? rec : current;
    if (working_from && working_from->working_directory) subfolders.insert(*working_from->working_directory);
    // The empty optional stands for the version folder itself. With working directory "bin" the
    // order is the version folder, "Orvik", "bin".
    std::vector<std::optional<std::string>> candidates{std::nullopt};
    for (const auto& sub : subfolders) candidates.emplace_back(sub);

    for (const auto& sub : candidates) {
      std::filesystem::path game = *folder;
      if (sub) {
        auto joined = join_checked(*folder, *sub);
        if (!joined) {
          ++search.skipped;
          continue;
        }
        game = *joined;
      }
      std::filesystem::path base = game;
      // Only the Orvik layout has its base below the game folder, as in "<game>/data/7952987A";
      // for the others the game folder is the base.
      if (target.layout == SaveLayout::orvik) {
        auto joined = join_checked(game, game_data_relative_path);
        if (!joined) {
          ++search.skipped;
          continue;
        }
        base = *joined;
      }
      auto checked = check_save_location_path(base);
      if (!checked) {
        ++search.skipped;
        continue;
      }
      Location location{std::move(*checked), target.layout};
      // The set of sub-folders tells "orvik" from "Orvik", but both give the same lowered path, so
      // the second is dropped here and not listed twice.
      if (same_save_location(location, target) ||
          std::any_of(found.begin(), found.end(),
                      [&](const Location& l) { return same_save_location(l, location); })) {
        continue;
      }
      auto scan = scan_save_tree(location);
      if (!scan) {
        ++search.skipped;
        continue;
      }
      // A location without files is neither an entry nor a skipped candidate.
      if (scan->files.empty()) continue;
      found.push_back(location);
      const std::filesystem::path display = location_display_path(location);
      LegacyEntry legacy;
      // The digest is part of the id, so an id obtained earlier no longer matches once the saved
      // files have changed.
      legacy.id = "legacy-" + sha256_hex_bytes(lowered_path_text(display) + ":" + scan->digest);
      legacy.source_build = root.build_id;
      if (rec) legacy.version = rec->version;
      legacy.path = display;
      legacy.time = filetime_to_unix_ms(scan->newest);
      legacy.bytes = scan->bytes;
      // Moved last: the display path is already worked out and `found` holds its own copy.
      legacy.location = std::move(location);
      search.entries.push_back(std::move(legacy));
    }
  }
  // Entries of equal time keep the order in which they were found.
  std::stable_sort(search.entries.begin(), search.entries.end(),
                   [](const LegacyEntry& a, const LegacyEntry& b) { return a.time > b.time; });
  return search;
}

std::expected<std::vector<std::string>, ManagedError> shared_builds(const ManagedRoot& root,
                                                                    const SavesStore& store,
                                                                    const Location& location) {
  auto listing = platform::list_directory(root.root);
  if (!listing) return std::unexpected(ManagedError::io);
  const std::string own = build_hash(root.build_id);
  // Record files are recognised by the hash in their name, so the known ids are hashed to get from
  // a file back to its id.
  std::map<std::string, std::string> ids_by_hash;
  for (const std::string& id : known_ids(store.index)) ids_by_hash.emplace(build_hash(id), id);

  std::set<std::string> shared;
  for (const auto& entry : *listing) {
    const std::string& name = entry.name;
    // 69 characters are 64 hex digits and the five of ".json".
    if (!json::is_valid_utf8(name) || name.size() != 69 || !name.ends_with(".json")) continue;
    const std::string digits = name.substr(0, 64);
    if (!is_hex_text(digits)) continue;
    const std::string hash = ascii_lower(digits);
    if (hash == own) continue;
    auto record = read_state_record(root.root / name);
    if (!record) return std::unexpected(record.error());
    if (!*record) continue;
    const Version* theirs = (*record)->current_version();
    if (!theirs) continue;
    const auto known = ids_by_hash.find(hash);
    std::optional<Location> their_location;
    // Without a save profile the location is looked up by build id, so a build the index does not
    // know is passed over. With a profile the record is enough.
    if (!theirs->save_profile) {
      if (known == ids_by_hash.end()) continue;
      auto resolved = resolve_save_location(store, ManagedRoot{root.root, known->second}, **record, *theirs);
      if (!resolved) return std::unexpected(resolved.error());
      their_location = std::move(*resolved);
    } else {
      auto managed = join_checked((*record)->root, std::string(managed_marker_folder_name) + "/" + digits);
      if (!managed) return std::unexpected(managed.error());
      auto folders = version_folders(*managed, *theirs);
      if (!folders) return std::unexpected(folders.error());
      // Our own location goes in as the selected folder. For a data folder outside the game
      // folder, save_profile_dir then answers only if the other build would use this very base.
      auto profiled = save_profile_dir(store.roots, theirs->save_profile, folders->game_folder, location);
      if (!profiled) return std::unexpected(profiled.error());
      their_location = std::move(*profiled);
    }
    if (!their_location) continue;
    bool overlaps = false;
    for (std::string_view f : layout_folders(location.layout)) {
      const std::filesystem::path ours = text::path_from_utf8(lowered_path_text(location.base / f));
      for (std::string_view g : layout_folders(their_location->layout)) {
        const std::filesystem::path other =
            text::path_from_utf8(lowered_path_text(their_location->base / g));
        // Tested both ways, as either folder may contain the other: "/a/save" and "/a/save/b/save"
        // overlap whichever of them is ours.
        if (path_inside(ours, other) || path_inside(other, ours)) overlaps = true;
      }
    }
    if (!overlaps) continue;
    if (known != ids_by_hash.end()) {
      shared.insert(known->second);
    } else {
      shared.insert(theirs->entry + " \u00b7 " + theirs->version + " \u00b7 #" + name.substr(0, 10));
    }
  }
  return std::vector<std::string>(shared.begin(), shared.end());
}

}  // namespace quillmere::managed
