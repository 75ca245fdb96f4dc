/*
 * Secures a build's save data around a change of version and carries it to where the next version
 * will look. With a current version, the live location is backed up, noted in the index as last
 * active, and may be copied into the target's new folder; without one, that note tells which
 * folder to back up. Either route, once it has made its backup, goes on to prune the older
 * automatic ones. Recovery works by opening the store: if that fails while a restore journal is
 * waiting, the failure is passed on when the journal concerns this build or when that cannot be
 * known.
 */
#include "managed/saves/hand_over.hpp"

#include <algorithm>

#include "managed/files/relative_path.hpp"
#include "managed/saves/backups.hpp"
#include "managed/saves/restore.hpp"
#include "managed/saves/store.hpp"
#include "managed/state/json_file.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// The version counts as well as the place, so an update that keeps its save folder still renews
// the note.
bool same_pair(const LastActive& a, const LastActive& b) {
  return a.location.layout == b.location.layout && a.location.base == b.location.base &&
         a.version == b.version;
}

std::expected<std::filesystem::path, ManagedError> new_game_folder(const SaveHandOverTarget& target) {
  if (!target.working_directory) return target.content_folder;
  return join_checked(target.content_folder, *target.working_directory);
}

// The current version's data is secured; then a target of the same kind gets its own folder seeded.
std::expected<void, ManagedError> hand_over_current(SavesStore& store, const ManagedRoot& root,
                                                    const Record& record, const Version& current,
                                                    const std::optional<SaveHandOverTarget>& target) {
  auto resolved = resolve_save_location(store, root, record, current);
  if (!resolved) return std::unexpected(resolved.error());
  // A version without a known save location is no failure; the last active note stays as it was.
  if (!*resolved) return {};
  const Location& location = **resolved;
  // The scan is kept because seeding below uses it both to see whether there is data and to drive
  // the copy.
  auto live = create_save_backup(store, root.build_id, current.version, location, std::nullopt);
  if (!live) return std::unexpected(live.error());
  platform::fault_point("hand-over.backed-up");

  // Noted after the backup has succeeded and before seeding. hand_over_reinstall reads this note
  // once the record has no current version.
  const LastActive now{location, current.version};
  auto last = store.index.last_active.find(root.build_id);
  if (last == store.index.last_active.end() || !same_pair(last->second, now)) {
    store.index.last_active[root.build_id] = now;
    if (auto written = write_saves_index(store); !written) return written;
  }

  // A target with another save profile or game base gets no seeded folder; the data then stays in
  // its place and in the backup.
  if (target && !live->files.empty() && target->save_profile == current.save_profile &&
      target->game_base == current.game_base) {
    auto game = new_game_folder(*target);
    if (!game) return std::unexpected(game.error());
    std::optional<Location> fresh;
    // Without a profile the new place is derived from the old one, and there may be none. The
    // portable profile has a fixed path below the new game folder.
    if (!current.save_profile) {
      auto managed = build_managed_folder(root, record);
      if (!managed) return std::unexpected(managed.error());
      auto moved = relocate_save_location(location, *managed, record.versions, target->content_folder, *game);
      if (!moved) return std::unexpected(moved.error());
      fresh = std::move(*moved);
    } else if (*current.save_profile == profile_portable_orvik) {
      auto joined = join_checked(*game, game_data_relative_path);
      if (!joined) return std::unexpected(joined.error());
      auto base = check_save_location_path(*joined);
      if (!base) return std::unexpected(base.error());
      fresh = Location{std::move(*base), SaveLayout::orvik};
    }
    // The per-user folder of the "orvik" profile is the same for every version: nothing to seed.
    if (fresh) {
      auto content = check_save_location_path(target->content_folder);
      if (!content) return std::unexpected(content.error());
      // A place outside the target's content folder is not seeded, and one equal to the old
      // location would be copied onto itself.
      if (path_inside(fresh->base, *content) && !same_save_location(*fresh, location)) {
        if (auto seeded = seed_new_location(location, *fresh, *live); !seeded) return seeded;
        platform::fault_point("hand-over.seeded");
      }
    }
  }
  return prune_save_backups(store, location);
}

// No current version (a first install, or one after an uninstall): the folder the last active version used is
// backed up under that version when the new one is going to use it.
std::expected<void, ManagedError> hand_over_reinstall(SavesStore& store, const ManagedRoot& root,
                                                      const Record& record,
                                                      const SaveHandOverTarget& target) {
  auto last = store.index.last_active.find(root.build_id);
  if (last == store.index.last_active.end()) return {};
  // Taken by value, so the calls below can change the store's index without this depending on an
  // iterator into it.
  const LastActive previous = last->second;
  auto game = new_game_folder(target);
  if (!game) return std::unexpected(game.error());
  // The portable folder moves with the game folder, so comparing it with the next location would
  // miss the old data. An "orvik" location anywhere inside the build's managed folder counts
  // instead.
  if (target.save_profile && *target.save_profile == profile_portable_orvik) {
    auto managed = build_managed_folder(root, record);
    if (!managed) return std::unexpected(managed.error());
    auto checked = check_save_location_path(*managed);
    if (!checked) return std::unexpected(checked.error());
    if (previous.location.layout != SaveLayout::orvik || !path_inside(previous.location.base, *checked))
      return {};
  } else {
    // For other profiles the next location is worked out, with the build's selected folder if it
    // has one, and the backup is made when it is the very folder used before.
    const auto selected = store.index.selected.find(root.build_id);
    auto next = save_profile_dir(
        store.roots, target.save_profile, *game,
        selected == store.index.selected.end() ? std::nullopt : std::optional<Location>(selected->second));
    if (!next) return std::unexpected(next.error());
    if (!*next || !same_save_location(**next, previous.location)) return {};
  }
  // This location comes from the note and not from resolving a current version, so its owner is
  // checked before the folder is read.
  if (auto owner = check_location_owner(previous.location.base, root.build_id); !owner) return owner;
  if (auto backed =
          create_save_backup(store, root.build_id, previous.version, previous.location, std::nullopt);
      !backed) {
    return std::unexpected(backed.error());
  }
  return prune_save_backups(store, previous.location);
}

// Compares the save folders of the two layouts rather than their bases, so two locations may share
// a base without overlapping. Nesting counts in either direction, and lowering the text keeps
// "Saves" and "saves" from passing as different folders.
bool overlapping(const Location& a, const Location& b) {
  for (std::string_view f : layout_folders(a.layout)) {
    const std::filesystem::path x = text::path_from_utf8(lowered_path_text(a.base / f));
    for (std::string_view g : layout_folders(b.layout)) {
      const std::filesystem::path y = text::path_from_utf8(lowered_path_text(b.base / g));
      if (path_inside(x, y) || path_inside(y, x)) return true;
    }
  }
  return false;
}

// Whether the journal that waits to be undone describes the build's own save folder. Anything that keeps this
// from being known counts as concerning it.
bool journal_concerns(const ManagedRoot& root, const EnvironmentReader& environment) {
  // Taken before the journal is read and then moved into the store below, so it is held until the
  // answer is known.
  auto lock = saves_lock(root.root);
  if (!lock) return true;
  auto folder = join_checked(root.root, saves_store_folder_name);
  if (!folder) return true;
  auto journal = read_json_file<Journal>(*folder / restore_journal_name);
  if (!journal) return true;
  if (!*journal) return false;  // undone meanwhile
  auto index = read_json_file<Index>(*folder / saves_index_name);
  // An unreadable index counts as concerning the build, while an absent one is treated as empty
  // further down.
  if (!index) return true;
  auto record = read_state_record(state_record_path(root));
  if (!record) return true;
  // A build that is not installed has no current save folder for the journal to touch.
  if (!*record || !(*record)->current_version()) return false;
  // Put together by hand because open_saves_store has already failed for this folder when
  // recover_saves asks.
  SavesStore store{std::move(*lock), *folder, index->value_or(Index{}), save_data_root(environment),
                   root.build_id};
  auto location = resolve_save_location(store, root, **record, *(*record)->current_version());
  if (!location) return true;
  return *location && overlapping(**location, (*journal)->target);
}

}  // namespace

std::expected<void, ManagedError> seed_new_location(const Location& old, const Location& fresh,
                                                    const SaveScan& old_scan) {
  auto scan = scan_save_tree(fresh);
  if (!scan) return std::unexpected(scan.error());
  if (!scan->files.empty()) return {};  // data already there is never overwritten
  if (!platform::create_directories(fresh.base)) return std::unexpected(ManagedError::io);
  // The entries here are folders without files. Walking backwards relies on a parent standing
  // before its children, so "a/b" goes before "a", which must be empty by then. The copy thus
  // starts from a bare base.
  for (auto it = scan->entries.rbegin(); it != scan->entries.rend(); ++it) {
    if (!platform::remove_empty_directory(entry_path(fresh.base, it->first)))
      return std::unexpected(ManagedError::io);
  }
  return copy_save_tree(old, fresh.base, old_scan);
}

std::expected<void, ManagedError> hand_over_save_data(const ManagedRoot& root, const Record& record,
                                                      const std::optional<SaveHandOverTarget>& target,
                                                      const EnvironmentReader& environment) {
  // The store stays open, and its lock held, until the chosen route has returned.
  auto store = open_saves_store(root, environment);
  if (!store) return std::unexpected(store.error());
  if (const Version* current = record.current_version()) {
    return hand_over_current(*store, root, record, *current, target);
  }
  // With neither a current version nor a target there is no data to secure, and opening the store
  // was all that happened.
  if (target) return hand_over_reinstall(*store, root, record, *target);
  return {};
}

std::expected<bool, ManagedError> saves_recovery_pending(const std::filesystem::path& managed_builds) {
  auto journal = join_checked(managed_builds,
                              std::string(saves_store_folder_name) + "/" + std::string(restore_journal_name));
  if (!journal) return std::unexpected(journal.error());
  // Looks for the journal without reading it or taking the lock, so the answer can be out of date
  // by the time it is used; journal_concerns looks again under the lock.
  auto info = platform::probe(*journal);
  if (!info) return std::unexpected(ManagedError::io);
  return info->type != platform::FileType::missing;
}

std::expected<void, ManagedError> recover_saves(const ManagedRoot& root,
                                                const EnvironmentReader& environment) {
  // A successful open is all that is needed; the store is dropped on return.
  auto store = open_saves_store(root, environment);
  if (store) return {};
  const ManagedError error = store.error();
  auto pending = saves_recovery_pending(root.root);
  // Without a waiting journal, or when that cannot be told, the caller gets the error from opening
  // the store and not the one from the probe.
  if (!pending || !*pending) return std::unexpected(error);
  if (journal_concerns(root, environment)) return std::unexpected(error);
  // The waiting journal is about a folder this build does not use, so the build may go on although
  // the store did not open.
  return {};
}

}  // namespace quillmere::managed
