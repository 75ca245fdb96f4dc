/*
 * Runs the four actions on one managed build and answers with the build's new state or an error
 * text. Control enters at run_build_action: stop goes straight to the session arms, while the
 * other actions take the runtime lock first, and launch and rollback also need a policy. Rollback
 * and uninstall share one order: settle a pending operation, read the state record, hand over the
 * save data, and only then change the record. That record is the shared state, so an error before
 * it is written leaves the active version as it was.
 */
#include "managed/install/build_actions.hpp"

#include "bridge/app.hpp"
#include "catalog/catalog_fetches.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/install/build_state.hpp"
#include "managed/install/managed_folder.hpp"
#include "managed/install/session_arms.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/pending.hpp"
#include "managed/state/records.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

namespace {

std::string text_of(ManagedError code) {
  return std::string(error_code_text(code));
}

// Removes the folders that held a deleted file while they are empty, up to (not including) the version
// folder.
void remove_empty_parents(const std::filesystem::path& file, const std::filesystem::path& version_folder) {
  // Climbs from the file's folder and stops at the first folder that cannot be removed, since a
  // folder that stays keeps its own parents non-empty. The has_relative_path test ends the climb
  // at the file system root if `version_folder` is never met.
  for (std::filesystem::path up = file.parent_path(); up != version_folder && up.has_relative_path();
       up = up.parent_path()) {
    if (!platform::remove_empty_directory(up)) return;
  }
}

// The policy for launch and rollback: a fresh one from the service, or the stored one when the service
// cannot be asked.
std::expected<Policy, ManagedError> refreshed_policy(net::LauncherHttp& client,
                                                     const std::filesystem::path& managed_builds) {
  auto fetched = catalog::fetch_bootstrap(client, std::nullopt, std::nullopt);
  // Any other status, or a reply without a value, counts as "cannot be asked" and falls through to
  // the stored policy. A failure of write_options_policy does not: it is returned as it is.
  if (fetched && fetched->status == 200 && fetched->value) {
    return write_options_policy(managed_builds, fetched->value->client_policy.revoked_build_ids,
                                fetched->value->client_policy.revoked_digests);
  }
  auto stored = read_policy_file(policy_path(managed_builds));
  if (!stored) return std::unexpected(stored.error());
  // Two layers: the outer one is a read error, the inner one a policy that was never stored.
  // Without either source the caller gets an error, so launch and rollback do not go on without a
  // policy.
  if (!*stored) return std::unexpected(ManagedError::source_unavailable);
  return std::move(**stored);
}

}  // namespace

// Compares whole pieces, the file name included: "bin/Saves/slot1.dat" is kept because of "saves",
// while "database/x.bin" is not. The endings count only without a slash, so "Settings.JSON" is
// kept and "plugins/a.json" is not.
bool classify_user_data(std::string_view path) {
  const std::string lower = ascii_lower(path);
  std::string_view rest = lower;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    for (std::string_view kept : {"data", "save", "saves", "logs", "mods", "cache", "storage", "savedata"}) {
      if (piece == kept) return true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (lower.find('/') != std::string::npos) return false;
  return lower == "game-dir.txt" || lower.ends_with(".ini") || lower.ends_with(".cfg") ||
         lower.ends_with(".json") || lower.ends_with(".xml");
}

std::expected<void, ManagedError> rollback_build(bridge::App& app, const ManagedRoot& root,
                                                 const Policy& policy) {
  // Settled before the record is read, so that whatever this does to the record is seen below.
  if (auto resolved = resolve_pending_operation(root); !resolved) return std::unexpected(resolved.error());
  auto stored = read_state_record(state_record_path(root));
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(ManagedError::not_installed);
  Record record = std::move(**stored);
  // Tested before the previous version, because uninstall clears that one too and the answer would
  // otherwise be the less exact no_rollback.
  if (record.cleanup_pending) return std::unexpected(ManagedError::cleanup_pending);
  const Version* target = record.previous_version();
  if (!target) return std::unexpected(ManagedError::no_rollback);
  if (auto allowed = check_build_policy(policy, root.build_id, target->digest); !allowed) {
    return std::unexpected(allowed.error());
  }
  auto managed = managed_marker_path(root, record.root, false);
  if (!managed) return std::unexpected(managed.error());
  auto folder = existing_version_dir(*managed, target->directory);
  if (!folder) return std::unexpected(folder.error());
  // The digest recorded at installation is the reference for the check below; an entry that the
  // version's own file list does not name cannot be proven and is refused.
  const InstalledFile* listed = nullptr;
  for (const InstalledFile& file : target->files) {
    if (equals_ignoring_ascii_case(file.path, target->entry)) {
      listed = &file;
      break;
    }
  }
  if (!listed) return std::unexpected(ManagedError::missing_entry);
  auto entry = join_checked(*folder, target->entry);
  if (!entry) return std::unexpected(entry.error());
  auto info = platform::probe(*entry);
  // A failed probe, a folder and a link all end here as well, so only a plain file is hashed.
  if (!info || info->type != platform::FileType::regular) return std::unexpected(ManagedError::missing_entry);
  auto digest = file_sha256_hex(*entry);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != listed->digest) return std::unexpected(ManagedError::digest_mismatch);
  // Must succeed before the swap: on an error the stored record still names the old current
  // version.
  if (auto handed = hand_over_save_data(app, root, record, nullptr); !handed) {
    return std::unexpected(handed.error());
  }
  // A swap rather than an overwrite: with 2 current and 1 previous, the record then says 1 current
  // and 2 previous, so a second rollback can lead back to 2. The list of versions is not touched.
  std::swap(record.current, record.previous);
  return write_state_record(state_record_path(root), record);
}

std::expected<void, ManagedError> uninstall_build(bridge::App& app, const ManagedRoot& root) {
  if (auto resolved = resolve_pending_operation(root); !resolved) return std::unexpected(resolved.error());
  auto stored = read_state_record(state_record_path(root));
  if (!stored) return std::unexpected(stored.error());
  // The record is the last thing an uninstall deletes, so no record means there is nothing left to
  // do, and repeating the action succeeds.
  if (!*stored) return {};
  Record record = std::move(**stored);
  auto managed = managed_marker_path(root, record.root, false);
  // A build whose install root or managed folder the player already deleted has nothing left to sweep; it
  // must still be removable, or it would stay installed for good.
  bool gone = false;
  if (!managed) {
    // Only an io error may mean a deleted folder, and the probe has to confirm that it is missing.
    // In every other case the first error is returned, so an unreadable folder is not mistaken for
    // a deleted one.
    if (managed.error() != ManagedError::io) return std::unexpected(managed.error());
    auto info = platform::probe(record.root / managed_marker_folder_name / build_hash(root.build_id));
    if (!info || info->type != platform::FileType::missing) return std::unexpected(managed.error());
    gone = true;
  }
  // Uninstall never deletes save data, so a hand-over that cannot read the saves does not stop it.
  if (auto handed = hand_over_save_data(app, root, record, nullptr);
      !handed && handed.error() != ManagedError::unsafe_path &&
      handed.error() != ManagedError::archive_limit) {
    return std::unexpected(handed.error());
  }
  // When `gone` is set, `managed` holds an error instead of a path and must not be dereferenced,
  // here or in the sweep below.
  if (!gone) {
    if (auto removed = remove_stale_partials(*managed, std::nullopt); !removed) {
      return std::unexpected(removed.error());
    }
  }
  // Comes after the hand-over, which still needs the record as it was stored. `record.versions`
  // stays in place because it lists the files to sweep, also for a later run that resumes. A
  // record already marked this way is not written again.
  if (!record.cleanup_pending || record.current || record.previous) {
    record.cleanup_pending = true;
    record.current.reset();
    record.previous.reset();
    if (auto marked = write_state_record(state_record_path(root), record); !marked) {
      return std::unexpected(marked.error());
    }
  }
  platform::fault_point("uninstall.marked");
  for (const Version& version : gone ? std::vector<Version>{} : record.versions) {
    auto folder = check_version_dir_name(*managed, version.directory);
    if (!folder) return std::unexpected(folder.error());
    auto folder_info = platform::probe(*folder);
    if (!folder_info) return std::unexpected(ManagedError::io);
    // An earlier, interrupted run may have removed this folder already.
    if (folder_info->type == platform::FileType::missing) continue;
    if (folder_info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
    for (const InstalledFile& file : version.files) {
      // Tested before anything is hashed or deleted, so a kept path stays even when its content is
      // unchanged.
      if (classify_user_data(file.path)) continue;
      auto path = join_checked(*folder, file.path);
      if (!path) return std::unexpected(path.error());
      auto info = platform::probe(*path);
      if (!info) return std::unexpected(ManagedError::io);
      // Already gone: an earlier uninstall may have died between the delete and the pruning of its folders.
      if (info->type == platform::FileType::missing) {
        remove_empty_parents(*path, *folder);
        continue;
      }
      // A folder, a link or a special file: not a file this uninstall deletes.
      if (info->type != platform::FileType::regular) continue;
      auto digest = file_sha256_hex(*path);
      // An unreadable file stops the sweep with the record still marked, so the next uninstall
      // goes through the list again.
      if (!digest) return std::unexpected(digest.error());
      if (*digest != file.digest) continue;  // the player changed it
      if (!platform::remove_file(*path)) return std::unexpected(ManagedError::io);
      platform::fault_point("uninstall.file-removed");
      remove_empty_parents(*path, *folder);
    }
    (void)platform::remove_empty_directory(*folder);
  }
  platform::fault_point("uninstall.swept");
  // Deleted last: until here each error return leaves a record from which the uninstall can be
  // repeated. A record that is already missing counts as success.
  auto removed = platform::remove_file(state_record_path(root));
  if (!removed && !platform::is_not_found(removed.error())) return std::unexpected(ManagedError::io);
  return {};
}

std::expected<std::string, std::string> run_build_action(bridge::App& app, net::LauncherHttp& client,
                                                         const std::string& build_id, Action action) {
  auto fail = [](ManagedError code) { return std::unexpected(text_of(code)); };
  auto managed_builds = managed_builds_dir(app);
  if (!managed_builds) return fail(managed_builds.error());
  // Checked before the id becomes part of a ManagedRoot, from which the paths are built.
  if (!is_valid_identifier(build_id)) return fail(ManagedError::invalid_manifest);
  const ManagedRoot root{*managed_builds, build_id};
  const SessionArms* arms = app.states().find<SessionArms>();

  // Answered before the lock is tried: launch moves that lock into the session code, so asking for
  // it here could fail just while the game runs.
  if (action == Action::stop) {
    if (!arms || !arms->stop) return fail(ManagedError::not_running);
    if (auto stopped = arms->stop(app, build_id); !stopped) return fail(stopped.error());
    auto state = build_state_snapshot(app, root);
    if (!state) return fail(state.error());
    return write_build_state(*state);
  }

  if (auto polled = poll_running_game(app); !polled) return fail(polled.error());
  // The lock lies in the folder shared by all builds, so an action on one build also keeps out
  // actions on the others.
  auto lock = try_lock_file(root.root, runtime_lock_name, false);
  if (!lock) return fail(lock.error());
  if (action == Action::launch) {
    // Launch clears the last run's result before it starts a new one; rollback and uninstall clear
    // it only once they have succeeded, so a failed one leaves it in place.
    if (auto cleared = clear_run_record(app, build_id); !cleared) return fail(cleared.error());
    if (arms && arms->prepare_launch) arms->prepare_launch();
  }
  Policy policy;
  // Uninstall uses no policy and therefore works without the service and without a stored policy.
  if (action != Action::uninstall) {
    auto refreshed = refreshed_policy(client, root.root);
    if (!refreshed) return fail(refreshed.error());
    policy = std::move(*refreshed);
  }

  if (action == Action::launch) {
    // Without the game sessions nothing can be started.
    if (!arms || !arms->launch) return fail(ManagedError::launch);
    // The lock changes owner here and must not be used afterwards. The new state comes from the
    // launch itself, not from a snapshot.
    auto launched = arms->launch(app, root, std::move(*lock), policy);
    if (!launched) return fail(launched.error());
    return write_build_state(*launched);
  }

  // Stop and launch have returned by now, so whatever is not a rollback is an uninstall.
  auto done = action == Action::rollback ? rollback_build(app, root, policy) : uninstall_build(app, root);
  if (!done) return fail(done.error());
  if (auto cleared = clear_run_record(app, build_id); !cleared) return fail(cleared.error());
  // Moving this below the snapshot would turn a finished action into an error whenever a save
  // restore journal exists.
  lock->release();
  auto state = build_state_snapshot(app, root);
  if (!state) return fail(state.error());
  return write_build_state(*state);
}

}  // namespace quillmere::managed
