/*
 * Replaces the live save folders with a backup, and can put them back. The restore stages a copy,
 * records the swap in a journal, swaps by rename, and compares a fresh scan's digest with the
 * backup's before finish_restore ends the transaction. Once the journal is written, a returned
 * failure goes through recover_restore_journal, which works from the journal and the folders on
 * disk alone, so it serves a later process equally well. Swap and undo take their paths from the
 * same helper, and where the folders lie tells the undo how far the swap got.
 */
#include "managed/saves/restore.hpp"

#include <optional>

#include "managed/files/relative_path.hpp"
#include "managed/state/json_file.hpp"
#include "managed/state/paths.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// Only a name that is already taken uses up another attempt; any other error ends the search at
// once.
constexpr int stage_name_attempts = 64;

// Keeps a failed probe apart from a missing path: the first is an error, the second is false. The
// undo decides from these answers what was moved, so a disk error must not pass for "not there".
std::expected<bool, ManagedError> path_exists(const std::filesystem::path& path) {
  auto info = platform::probe(path);
  if (!info) return std::unexpected(ManagedError::io);
  return info->type != platform::FileType::missing;
}

// Fails when `to` exists instead of replacing it, so a folder that turns up at the destination is
// not overwritten.
std::expected<void, ManagedError> move_folder(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  if (!platform::rename_noreplace(from, to)) return std::unexpected(ManagedError::io);
  return {};
}

// The paths of one layout folder: live, staging/new/F and staging/old/F.
struct FolderPaths {
  std::filesystem::path live;
  std::filesystem::path fresh;
  std::filesystem::path old;
  std::filesystem::path back;  // where the set-aside folder returns on undo
};

// The live folder keeps the name the disk gives it (the game looks for exactly that one), and the player's
// folder is set aside under that same name, so an undo puts it back as it was. The copy of the backup uses
// the layout's own name.
std::expected<FolderPaths, ManagedError> folder_paths(const std::filesystem::path& base,
                                                      const std::filesystem::path& staging,
                                                      std::string_view folder) {
  // With a layout name "Saves" that the disk spells "SAVES", live is base/SAVES, fresh is
  // staging/new/Saves, and old and back end in SAVES.
  auto found = folder_on_disk(base, folder);
  if (!found) return std::unexpected(found.error());
  const std::string live_name = text::utf8_of(found->filename());
  auto live = join_checked(base, live_name);
  if (!live) return std::unexpected(live.error());
  auto fresh = join_checked(staging, "new/" + std::string(folder));
  if (!fresh) return std::unexpected(fresh.error());
  // In an undo the live name may come from the backup's copy or from no folder at all, so the
  // set-aside folder is looked up too and its name wins when it is there.
  auto set_aside = folder_on_disk(staging / "old", folder);
  if (!set_aside) return std::unexpected(set_aside.error());
  auto present = platform::probe(*set_aside);
  if (!present) return std::unexpected(ManagedError::io);
  // Once set aside, the player's folder's own name is the one to return to.
  const std::string old_name =
      present->type == platform::FileType::missing ? live_name : text::utf8_of(set_aside->filename());
  auto old = join_checked(staging, "old/" + old_name);
  if (!old) return std::unexpected(old.error());
  auto back = join_checked(base, old_name);
  if (!back) return std::unexpected(back.error());
  return FolderPaths{std::move(*live), std::move(*fresh), std::move(*old), std::move(*back)};
}

// The renames of the swap and of the undo are durable before the journal that describes them goes.
std::expected<void, ManagedError> sync_swap_folders(const std::filesystem::path& base,
                                                    const std::filesystem::path& staging) {
  // A rename changes the folder it leaves and the one it enters, so the base and both halves of
  // the staging folder are synced.
  for (const auto& folder : {base, staging / "new", staging / "old"}) {
    auto present = path_exists(folder);
    if (!present) return std::unexpected(present.error());
    if (*present && !platform::sync_directory(folder)) return std::unexpected(ManagedError::io);
  }
  return {};
}

// Removes the staging folder of a restore that never wrote its journal.
class StagingFolder {
 public:
  // Owns the staging folder from its creation until `keep`. It can't be copied, since two owners
  // would both remove the tree.
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    if (!path_.empty()) (void)platform::remove_tree(path_);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  // An empty path is the mark for "nothing to remove" that the destructor tests.
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Works folder by folder and stops at the first failure without undoing anything; the caller runs
// the recovery, which copes with a swap stopped between any two renames.
std::expected<void, ManagedError> swap_in(const Journal& journal, const std::filesystem::path& staging) {
  const auto folders = layout_folders(journal.target.layout);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto paths = folder_paths(journal.target.base, staging, folders[i]);
    if (!paths) return std::unexpected(paths.error());
    // `existed` runs parallel to the layout folders, so index i means the same folder in both. The
    // live folder has to leave first, because the rename of the new one refuses an occupied name.
    if (journal.existed[i]) {
      if (auto moved = move_folder(paths->live, paths->old); !moved) return moved;
      platform::fault_point("restore.moved-old");
    }
    // A layout folder that the backup lacks has no staged copy. The player's folder is then only
    // set aside and the live place stays empty, as it was in the backup.
    auto fresh = path_exists(paths->fresh);
    if (!fresh) return std::unexpected(fresh.error());
    if (*fresh) {
      if (auto moved = move_folder(paths->fresh, paths->live); !moved) return moved;
      platform::fault_point("restore.moved-new");
    }
  }
  return {};
}

}  // namespace

std::expected<void, ManagedError> finish_restore(const std::filesystem::path& store_folder,
                                                 const std::filesystem::path& staging) {
  // The journal has to go before the staging folder: a journal whose staging folder is missing
  // makes recovery fail with `io`. With the journal gone, recovery returns early and the restore
  // stands, even if some of the staging folder remains.
  if (!platform::remove_file(store_folder / restore_journal_name)) return std::unexpected(ManagedError::io);
  (void)platform::sync_directory(store_folder);
  platform::fault_point("restore.journal-removed");
  (void)platform::remove_tree(staging);
  return {};
}

std::expected<void, ManagedError> run_restore_transaction(const std::filesystem::path& store_folder,
                                                          const Location& target, const SaveScan& target_scan,
                                                          const Location& backup,
                                                          const SaveScan& backup_scan) {
  // A backup without files is refused, as restoring it would only take the player's saves away.
  // Both sides must share a layout because one list of folder names serves both.
  if (target.layout != backup.layout || backup_scan.files.empty())
    return std::unexpected(ManagedError::unsafe_path);
  if (auto checked = check_save_location_path(target.base); !checked) return std::unexpected(checked.error());
  if (!platform::create_directories(target.base)) return std::unexpected(ManagedError::io);

  std::string stage_name;
  std::filesystem::path staging;
  // `stage_name` stays empty until a folder has really been created, which makes it both the
  // loop's end condition and the test for success afterwards.
  for (int attempt = 0; attempt < stage_name_attempts && stage_name.empty(); ++attempt) {
    std::string name = std::string(restore_stage_prefix) + platform::random_alphanumeric(6);
    auto made = platform::create_directory(target.base / name);
    if (made) {
      stage_name = std::move(name);
    } else if (made.error() != std::errc::file_exists) {
      return std::unexpected(ManagedError::io);
    }
  }
  if (stage_name.empty()) return std::unexpected(ManagedError::io);
  staging = target.base / stage_name;
  // From here until `keep`, every return removes the staging folder; so far it holds nothing but
  // copies.
  StagingFolder cleanup(staging);
  if (!platform::create_directories(staging / "new") || !platform::create_directory(staging / "old")) {
    return std::unexpected(ManagedError::io);
  }
  if (auto copied = copy_save_tree(backup, staging / "new", backup_scan); !copied) return copied;
  platform::fault_point("restore.staged");

  // The game may have written a save while the backup was being copied.
  auto live = scan_save_tree(target);
  if (!live) return std::unexpected(live.error());
  // Nothing has been moved yet, so a live tree that differs from the caller's scan can simply be
  // reported as `changed`.
  if (live->digest != target_scan.digest) return std::unexpected(ManagedError::changed);

  Journal journal{target, stage_name, {}, target_scan.digest};
  for (std::string_view folder : layout_folders(target.layout)) {
    // Scan keys use the layout's own folder names, and a missing layout folder has no key, so this
    // lookup tells whether the folder was there.
    journal.existed.push_back(target_scan.entries.contains(std::string(folder)));
  }
  if (!json::is_valid_utf8(stage_name)) return std::unexpected(ManagedError::state);
  // The journal must be written before the first rename, since the undo learns from it which
  // folders existed and which digest to return to.
  if (auto written = write_json_atomic(store_folder / restore_journal_name, journal); !written)
    return written;
  // The staging folder is about to receive the player's own folders. Were the cleanup still armed,
  // a failed undo would end in their removal.
  cleanup.keep();
  platform::fault_point("restore.journal-written");

  // The lambda gathers each failure after the journal into one result, so that a single place
  // below runs the undo.
  auto result = [&]() -> std::expected<void, ManagedError> {
    if (auto swapped = swap_in(journal, staging); !swapped) return swapped;
    auto restored = scan_save_tree(target);
    if (!restored) return std::unexpected(restored.error());
    // Compared with the caller's scan of the backup, so a change made to the staged copy after it
    // was verified also leads to the undo.
    if (restored->digest != backup_scan.digest) return std::unexpected(ManagedError::digest_mismatch);
    platform::fault_point("restore.verified");
    if (auto synced = sync_swap_folders(target.base, staging); !synced) return synced;
    return finish_restore(store_folder, staging);
  }();
  if (result) return result;
  // An undo that fails reports its own error, since the saves may then still lie in the staging
  // folder. After a good undo the caller gets the error that stopped the restore.
  if (auto undone = recover_restore_journal(store_folder); !undone) return undone;
  return result;
}

// Safe to repeat after an interruption: each step looks at which folders exist now, and folders
// already put back are passed over. Errors return before finish_restore, which leaves the journal
// in place.
std::expected<void, ManagedError> recover_restore_journal(const std::filesystem::path& store_folder) {
  const std::filesystem::path journal_path = store_folder / restore_journal_name;
  auto info = platform::probe(journal_path);
  if (!info) return std::unexpected(ManagedError::io);
  if (info->type == platform::FileType::missing) return {};
  auto read = read_json_file<Journal>(journal_path);
  if (!read) return std::unexpected(read.error());
  if (!*read) return {};  // removed since the probe
  const Journal& journal = **read;

  auto base = check_save_location_path(journal.target.base);
  if (!base) return std::unexpected(base.error());
  const auto folders = layout_folders(journal.target.layout);
  // The stage name becomes part of a path and `existed` is indexed by layout folder, so both are
  // checked before use. A journal with two flags for a layout of three folders is refused with
  // `state`.
  if (!is_restore_stage_name(journal.stage) || journal.existed.size() != folders.size()) {
    return std::unexpected(ManagedError::state);
  }
  auto staging = join_checked(journal.target.base, journal.stage);
  if (!staging) return std::unexpected(staging.error());
  auto stage_info = platform::probe(*staging);
  if (!stage_info || stage_info->type == platform::FileType::missing)
    return std::unexpected(ManagedError::io);
  if (stage_info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);

  // If the swap stopped between its two renames, old is present and live is missing, so only old
  // moves back. If both were done, live first returns to new/ and then old moves back. A folder
  // that did not exist before has no old, and its live copy just returns to new/.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto paths = folder_paths(journal.target.base, *staging, folders[i]);
    if (!paths) return std::unexpected(paths.error());
    auto old = path_exists(paths->old);
    if (!old) return std::unexpected(old.error());
    // Never moved out: the live folder is still the player's own.
    if (!*old && journal.existed[i]) continue;
    auto live = path_exists(paths->live);
    if (!live) return std::unexpected(live.error());
    if (*live) {
      auto fresh = path_exists(paths->fresh);
      if (!fresh) return std::unexpected(fresh.error());
      // A live folder and a staged copy at once, with the player's folder set aside or never
      // there, is a state the swap doesn't leave behind. Something else made that live folder, so
      // the undo stops.
      if (*fresh) return std::unexpected(ManagedError::changed);
      if (auto moved = move_folder(paths->live, paths->fresh); !moved) return moved;
      platform::fault_point("restore-undo.moved-live");
    }
    if (*old) {
      if (auto moved = move_folder(paths->old, paths->back); !moved) return moved;
      platform::fault_point("restore-undo.moved-old");
    }
  }

  auto scan = scan_save_tree(journal.target);
  if (!scan) return std::unexpected(scan.error());
  // The journal is given up only when the tree matches the digest taken before the restore;
  // otherwise it stays, together with the staging folder.
  if (scan->digest != journal.before) return std::unexpected(ManagedError::digest_mismatch);
  if (auto synced = sync_swap_folders(journal.target.base, *staging); !synced) return synced;
  return finish_restore(store_folder, *staging);
}

}  // namespace quillmere::managed
