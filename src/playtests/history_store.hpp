// The run-history files of the managed-builds folder: "history-<SHA-256 of the build id>.json", one per
// build, read and rewritten whole under `run_history_lock`.
//
// Every load checks the document: at most ten reports, each of the build that owns the file. A file that
// fails the checks is never silently replaced; only clearing the history sets it aside (renamed, never
// deleted) so the player's data stays on disk and the build records runs again.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "managed/error/managed_error.hpp"
#include "playtests/local_runs.hpp"
#include "playtests/run_report.hpp"

namespace quillmere::playtests {

using managed::ManagedError;

// The history file of a build in `root` (the managed-builds folder, created when missing). "invalid-manifest"
// for a bad build id (nothing created), "io" when the folder cannot be made or probed, "unsafe-path" when it
// is not a plain folder or the file there is a link.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> run_history_path(
    const std::filesystem::path& root, std::string_view build_id);

// The following take the lock themselves unless said otherwise.

// The checked document, the default one when there is no file. Caller holds the lock.
[[nodiscard]] std::expected<LocalRuns, ManagedError> load_run_history(const std::filesystem::path& root,
                                                                      std::string_view build_id);
// Rewrites the whole document ("state" or "io"; the old file stays on failure). Caller holds the lock.
[[nodiscard]] std::expected<void, ManagedError> save_run_history(const std::filesystem::path& root,
                                                                 std::string_view build_id,
                                                                 const LocalRuns& runs);
// Moves a damaged history file aside as "<file>.damaged-<milliseconds>" (a counter added when that name is
// taken), so a fresh document can take its place. Caller holds the lock.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> set_aside_history_file(
    const std::filesystem::path& root, std::string_view build_id);

[[nodiscard]] std::expected<RunReport, ManagedError> find_run_report(const std::filesystem::path& root,
                                                                     std::string_view build_id,
                                                                     std::string_view report_id);

// Pins `summary` on a completed, measured report at the first submission attempt; later attempts must bring
// an equal summary. Answers the report as stored afterwards.
[[nodiscard]] std::expected<RunReport, ManagedError> begin_submission_attempt(
    const std::filesystem::path& root, std::string_view build_id, std::string_view report_id,
    const json::Value& summary);

// Marks the service's receipt on the pinned report; nothing to do when the report is gone.
[[nodiscard]] std::expected<void, ManagedError> mark_submission_received(const std::filesystem::path& root,
                                                                         std::string_view build_id,
                                                                         std::string_view report_id,
                                                                         std::string_view submission_id);

// For the game sessions: whether runs of the build are being recorded (any failure reads as no).
[[nodiscard]] bool recording_enabled(const std::filesystem::path& root, std::string_view build_id);

// For the game sessions: stores a finished attempt's report at the front when recording is on, with its
// repeat count worked out, keeping the newest ten. Answers whether it was stored.
[[nodiscard]] std::expected<bool, ManagedError> record_run_report(const std::filesystem::path& root,
                                                                  RunReport report);

}  // namespace quillmere::playtests
