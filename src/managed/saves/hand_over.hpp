// Securing a build's save data whenever its active version is about to change or it is launched: an automatic
// backup of the current version's save folder, that folder recorded as the build's last active one, and, for
// an update that keeps the same kind of save folder, the new version's own folder seeded with a verified
// copy.
//
// Callers (install stage, rollback, uninstall, launch) hold "runtime.lock" or the install's locks and must
// not hold "saves.lock": the hand-over opens the store itself. Its failure stops the caller's operation.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "managed/error/managed_error.hpp"
#include "managed/saves/location.hpp"
#include "managed/saves/scan.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed {

// The version the install stage is about to activate.
struct SaveHandOverTarget {
  std::filesystem::path content_folder;  // where its files were extracted, before activation
  std::optional<std::string> working_directory;
  std::optional<std::string> save_profile;
  std::optional<std::string> game_base;
};

// `record` is the build's state record from before the change. Without a target (rollback, uninstall,
// launch) only the backup, the last active location and the pruning happen.
[[nodiscard]] std::expected<void, ManagedError> hand_over_save_data(
    const ManagedRoot& root, const Record& record, const std::optional<SaveHandOverTarget>& target,
    const EnvironmentReader& environment = process_environment);

// Copies `old` into `fresh` unless `fresh` already holds a file; its empty folders are removed first so the
// copy's digest can match.
[[nodiscard]] std::expected<void, ManagedError> seed_new_location(const Location& old, const Location& fresh,
                                                                  const SaveScan& old_scan);

// Whether an interrupted restore waits to be undone ("save-backups/restore.json" is there); the build state
// then opens the store through `recover_saves` before it answers.
[[nodiscard]] std::expected<bool, ManagedError> saves_recovery_pending(
    const std::filesystem::path& managed_builds);

// For the build state, with "runtime.lock" held: opens and closes the store, which finishes or undoes an
// interrupted restore. When that undo fails, its journal and staging folder stay and every save action and
// hand-over keeps answering its code; the build state of a build whose save folder the journal does not
// describe is not held up by it, so only a build that the restore concerns gets the code here.
[[nodiscard]] std::expected<void, ManagedError> recover_saves(
    const ManagedRoot& root, const EnvironmentReader& environment = process_environment);

}  // namespace quillmere::managed
