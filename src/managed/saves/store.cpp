/*
 * Opens the shared save-backup store and works out, for callers, which version of a build is
 * installed and where its saves lie. open_saves_store hands back a SavesStore that carries the
 * lock, the index in memory and the data roots, so holding that object is what keeps other
 * processes out. resolve_save_location then reads the selection and roots from it. A change to the
 * index stays in memory until write_saves_index is called. The codecs at the top give two of the
 * index's field types their JSON form.
 */
#include "managed/saves/store.hpp"

#include "managed/files/relative_path.hpp"
#include "managed/saves/restore.hpp"
#include "managed/state/json_file.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::json {

Result<managed::LastActive> Codec<managed::LastActive>::read(const Value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
  const Array& items = v.as_array();
  // Must come before the indexing below: a shorter array has no items[0] or items[1] to read.
  if (items.size() != 2) return std::unexpected(invalid_length(items.size(), "a tuple of size 2"));
  auto location = Codec<managed::Location>::read(items[0]);
  if (!location) return std::unexpected(std::move(location.error()));
  auto version = Codec<std::string>::read(items[1]);
  if (!version) return std::unexpected(std::move(version.error()));
  return managed::LastActive{std::move(*location), std::move(*version)};
}

void Codec<managed::LastActive>::write(const managed::LastActive& value, std::string& out) {
  out.push_back('[');
  Codec<managed::Location>::write(value.location, out);
  out.push_back(',');
  write_string(value.version, out);
  out.push_back(']');
}

Result<std::set<std::string>> Codec<std::set<std::string>>::read(const Value& v) {
  auto items = Codec<std::vector<std::string>>::read(v);
  if (!items) return std::unexpected(std::move(items.error()));
  // Repeats collapse here without an error: ["b","a","b"] reads as {"a","b"}, so the set may be
  // smaller than the stored array.
  return std::set<std::string>(items->begin(), items->end());
}

void Codec<std::set<std::string>>::write(const std::set<std::string>& value, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (const std::string& item : value) {
    if (!first) out.push_back(',');
    first = false;
    write_string(item, out);
  }
  out.push_back(']');
}

}  // namespace quillmere::json

namespace quillmere::managed {
namespace {

// Accepts "backup-" followed by one or more ASCII letters or digits: "backup-a1B2" matches, while
// "backup-" alone and "backup-a_b" do not. A finished backup's folder is named by a hexadecimal
// UUID, which cannot begin with this prefix, so it never matches.
bool is_backup_temp_name(std::string_view name) {
  constexpr std::string_view prefix = "backup-";
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// A backup is built in a "backup-" folder and renamed once verified; only an operation that died can have
// left one behind, and a backup may be large.
void remove_backup_leftovers(const std::filesystem::path& folder) {
  // Clearing leftovers is best effort: a folder that cannot be listed, or a tree that cannot be
  // removed, does not stop the store from opening.
  auto listing = platform::list_directory(folder);
  if (!listing) return;
  for (const auto& entry : *listing) {
    if (entry.type == platform::FileType::directory && is_backup_temp_name(entry.name)) {
      (void)platform::remove_tree(text::join_utf8(folder, entry.name));
    }
  }
}

}  // namespace

// Every step after the first relies on the lock, and each failure returns early, dropping whatever
// was acquired so far. Recovery has to precede the index read, since the index is loaded once and
// kept in the store.
std::expected<SavesStore, ManagedError> open_saves_store(const ManagedRoot& root,
                                                         const EnvironmentReader& environment) {
  auto lock = saves_lock(root.root);
  if (!lock) return std::unexpected(lock.error());
  auto folder = join_checked(root.root, saves_store_folder_name);
  if (!folder) return std::unexpected(folder.error());
  if (!platform::create_directories(*folder)) return std::unexpected(ManagedError::io);
  // Creating the folder does not prove what stands at the path, so it is probed: nothing there is
  // an "io" failure, anything but a directory is "unsafe-path".
  auto info = platform::probe(*folder);
  if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);

  if (auto recovered = recover_restore_journal(*folder); !recovered)
    return std::unexpected(recovered.error());
  // Sound only under the lock: a backup still running in another process would have a folder of
  // the same form, and this would delete it.
  remove_backup_leftovers(*folder);

  auto index = read_json_file<Index>(*folder / saves_index_name);
  if (!index) return std::unexpected(index.error());
  // The lock moves into the store and from here lives as long as the store does. An index that was
  // read as absent starts out empty.
  SavesStore store{std::move(*lock), *folder, index->value_or(Index{}), save_data_root(environment),
                   root.build_id};
  // insert reports true only for a new id, so opening the store for a known build writes nothing.
  // If the write fails, the store is dropped and the caller gets just the error.
  if (store.index.builds.insert(root.build_id).second) {
    if (auto written = write_saves_index(store); !written) return std::unexpected(written.error());
  }
  return store;
}

std::expected<void, ManagedError> write_saves_index(const SavesStore& store) {
  const std::filesystem::path target = store.folder / saves_index_name;
  // The folder is probed again because it may have gone or been replaced since the store was
  // opened; the answer is then "state" and nothing is written.
  auto parent = platform::probe(store.folder);
  if (!parent || parent->type != platform::FileType::directory) return std::unexpected(ManagedError::state);
  return write_json_atomic(target, store.index);
}

std::expected<std::filesystem::path, ManagedError> build_managed_folder(const ManagedRoot& root,
                                                                        const Record& record) {
  return managed_marker_path(root, record.root, false);
}

// A save profile takes precedence over the located folder, which is still passed along as an input
// to the profile lookup. An empty result means there is no known place; a place that is found but
// fails a check is an error instead.
std::expected<std::optional<Location>, ManagedError> resolve_save_location(const SavesStore& store,
                                                                           const ManagedRoot& root,
                                                                           const Record& record,
                                                                           const Version& version) {
  using Result = std::optional<Location>;
  const auto selected_entry = store.index.selected.find(root.build_id);
  const std::optional<Location> selected = selected_entry == store.index.selected.end()
                                               ? std::nullopt
                                               : std::optional<Location>(selected_entry->second);
  // Returns before any path is worked out, so a version without a profile or selection cannot fail
  // on its folders. It also guarantees that `selected` holds a value in the branch without a
  // profile below.
  if (!version.save_profile && !selected) return Result{};
  auto managed = build_managed_folder(root, record);
  if (!managed) return std::unexpected(managed.error());
  auto folders = version_folders(*managed, version);
  if (!folders) return std::unexpected(folders.error());

  Location location;
  if (!version.save_profile) {
    auto moved = relocate_save_location(*selected, *managed, record.versions, folders->version_folder,
                                        folders->game_folder);
    if (!moved) return std::unexpected(moved.error());
    location = std::move(*moved);
  } else {
    auto profiled = save_profile_dir(store.roots, version.save_profile, folders->game_folder, selected);
    if (!profiled) return std::unexpected(profiled.error());
    // The outer layer of `profiled` carries an error, the inner one the absence of a place; only
    // the first is a failure.
    if (!*profiled) return Result{};
    location = std::move(**profiled);
  }
  // Both branches meet here, so a location is returned only after passing the owner check and the
  // check against the store's own folder.
  if (auto owner = check_location_owner(location.base, root.build_id); !owner)
    return std::unexpected(owner.error());
  if (auto outside = check_location_outside_store(store.folder, location); !outside) {
    return std::unexpected(outside.error());
  }
  return Result(std::move(location));
}

std::expected<InstalledBuild, ManagedError> read_installed_build(const ManagedRoot& root) {
  auto record = read_state_record(state_record_path(root));
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(ManagedError::not_installed);
  const Version* current = (*record)->current_version();
  if (!current) return std::unexpected(ManagedError::not_installed);
  // `current` is a pointer obtained from the record, and the braces below initialise left to
  // right, moving the record first. The version must therefore be copied before that.
  Version copy = *current;
  return InstalledBuild{std::move(**record), std::move(copy)};
}

}  // namespace quillmere::managed
