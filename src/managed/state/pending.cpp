/*
 * Settles an operation that a journal shows as begun. If the state record already lists the
 * journal's version folder, the operation counts as completed and the folder stays; otherwise the
 * folder is removed. Either way the journal goes last, so an interruption at an earlier step
 * leaves it in place and the next call repeats the work.
 */
#include "managed/state/pending.hpp"

#include "managed/files/relative_path.hpp"
#include "managed/state/records.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {
namespace {

bool is_missing(const std::filesystem::path& path) {
  auto info = platform::probe(path);
  // A failed probe counts as not missing, so an unreadable path is not mistaken for a removed one.
  return info && info->type == platform::FileType::missing;
}

// The version folder the journal names, or nothing when there is nothing left to undo.
std::expected<std::optional<std::filesystem::path>, ManagedError> folder_to_undo(const ManagedRoot& root,
                                                                                 const Pending& pending) {
  // Passing false keeps the undo from creating the very folder it came to clean up.
  auto marker = managed_marker_path(root, pending.root, false);
  if (!marker) {
    // A removed install root (or managed folder) takes its version folders with it.
    if (marker.error() == ManagedError::io &&
        (is_missing(pending.root) ||
         is_missing(pending.root / managed_marker_folder_name / build_hash(root.build_id)))) {
      return std::optional<std::filesystem::path>{};
    }
    return std::unexpected(marker.error());
  }
  // The name comes from a file and leads to a recursive removal, so it must match the
  // version-folder rule before it is joined.
  if (!is_version_dir_name(pending.directory)) return std::unexpected(ManagedError::unsafe_path);
  auto folder = join_checked(*marker, pending.directory);
  if (!folder) return std::unexpected(folder.error());
  auto info = platform::probe(*folder);
  if (!info) return std::unexpected(ManagedError::io);
  if (info->type == platform::FileType::missing) return std::optional<std::filesystem::path>{};
  // A link or a plain file under that name is refused, not removed, and the journal stays.
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  return std::optional(*folder);
}

}  // namespace

std::expected<void, ManagedError> resolve_pending_operation(const ManagedRoot& root) {
  const std::filesystem::path journal_path = pending_journal_path(root);
  auto journal = read_pending_journal(journal_path);
  if (!journal) return std::unexpected(journal.error());
  if (!*journal) return {};
  const Pending& pending = **journal;

  auto record = read_state_record(state_record_path(root));
  // An unreadable record must end the call here: taken as empty, it would make a completed version
  // look unfinished and get its folder deleted.
  if (!record) return std::unexpected(record.error());

  bool completed = false;
  if (*record) {
    for (const Version& v : (*record)->versions) {
      // Case is ignored so that "version-Ab" in the record protects "version-ab" in the journal,
      // which may be the same folder on some file systems. Without a record nothing matches and
      // the undo runs.
      if (equals_ignoring_ascii_case(v.directory, pending.directory)) completed = true;
    }
  }

  if (!completed) {
    auto folder = folder_to_undo(root, pending);
    if (!folder) return std::unexpected(folder.error());
    // Empty when the folder is already gone, for instance after a stop between its removal and
    // that of the journal; the call then just clears the journal.
    if (*folder) {
      platform::fault_point("pending.before-undo");
      if (!platform::remove_tree(**folder)) return std::unexpected(ManagedError::io);
      // The removal must be on disk before the journal that would redo it goes.
      if (!platform::sync_directory((*folder)->parent_path())) return std::unexpected(ManagedError::io);
      platform::fault_point("pending.undone");
    }
  }

  // A failed removal is accepted when the probe shows that the journal no longer exists, since
  // that is the state wanted.
  if (!platform::remove_file(journal_path)) {
    auto info = platform::probe(journal_path);
    if (!info || info->type != platform::FileType::missing) return std::unexpected(ManagedError::io);
  }
  // Makes the journal's disappearance durable; without it a power loss could bring the journal
  // back after success was reported.
  if (!platform::sync_directory(root.root)) return std::unexpected(ManagedError::io);
  return {};
}

}  // namespace quillmere::managed
