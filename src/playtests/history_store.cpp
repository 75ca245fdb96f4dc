/*
 * Keeps each build's run reports in one JSON document under the root folder and takes a report
 * from recorded, through pinned for submission, to received. The operations on reports take the
 * process-wide lock, load the document, check or change it in memory and save it whole after a
 * change. Loading, saving and setting aside take no lock themselves, so a caller that combines
 * them must hold it across the whole sequence.
 */
#include "playtests/history_store.hpp"

#include <chrono>
#include <string>

#include "managed/files/plain_paths.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/state/json_file.hpp"
#include "managed/state/paths.hpp"
#include "platform/files.hpp"
#include "playtests/history_lock.hpp"
#include "playtests/json_equal.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::playtests {

namespace fs = std::filesystem;

// Checks the identifier before touching the disk, then makes sure that the root is a directory.
// Loads come through here too, so even reading a build without history creates a missing root.
std::expected<fs::path, ManagedError> run_history_path(const fs::path& root, std::string_view build_id) {
  if (!managed::is_valid_identifier(build_id)) return std::unexpected(ManagedError::invalid_manifest);
  if (!platform::create_directories(root)) return std::unexpected(ManagedError::io);
  auto info = platform::probe(root);
  if (!info) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  return managed::join_checked(root, "history-" + managed::build_hash(build_id) + ".json");
}

// The caller holds the history lock; taking it here as well would lock the same std::mutex twice
// in one thread.
std::expected<LocalRuns, ManagedError> load_run_history(const fs::path& root, std::string_view build_id) {
  auto path = run_history_path(root, build_id);
  if (!path) return std::unexpected(path.error());
  auto stored = managed::read_json_file<LocalRuns>(*path);
  if (!stored) return std::unexpected(stored.error());
  // No stored document counts as a fresh history, not as an error.
  if (!*stored) return LocalRuns{};
  LocalRuns runs = std::move(**stored);
  // Too many reports, or one of another build, give the state error, on which "clear" sets the
  // file aside.
  if (runs.reports.size() > max_stored_reports) return std::unexpected(ManagedError::state);
  for (const RunReport& report : runs.reports) {
    if (report.build_id != build_id) return std::unexpected(ManagedError::state);
  }
  runs.shader_status.reset();
  return runs;
}

std::expected<void, ManagedError> save_run_history(const fs::path& root, std::string_view build_id,
                                                   const LocalRuns& runs) {
  auto path = run_history_path(root, build_id);
  if (!path) return std::unexpected(path.error());
  LocalRuns stored = runs;
  stored.shader_status.reset();  // the session's state belongs to the moment, not to the file
  return managed::write_json_atomic(*path, stored);
}

std::expected<fs::path, ManagedError> set_aside_history_file(const fs::path& root,
                                                             std::string_view build_id) {
  auto path = run_history_path(root, build_id);
  if (!path) return std::unexpected(path.error());
  auto info = platform::probe(*path);
  if (!info) return std::unexpected(ManagedError::io);
  // Only a damaged file is moved; a folder or anything else at the path stays the player's to sort out.
  if (info->type != platform::FileType::regular) return std::unexpected(ManagedError::state);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // For history-X.json at 1700000000000 ms the names tried are
  // history-X.json.damaged-1700000000000, then the same with -1 up to -99.
  const std::string base = text::utf8_of(path->filename()) + ".damaged-" + std::to_string(now < 0 ? 0 : now);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path aside = text::join_utf8(root, attempt == 0 ? base : base + "-" + std::to_string(attempt));
    auto moved = platform::rename_noreplace(*path, aside);
    if (moved) {
      if (!platform::sync_directory(root)) return std::unexpected(ManagedError::io);
      return aside;
    }
    // Only a taken name is worth another try; any other error would meet the next name too.
    if (moved.error() != std::errc::file_exists) return std::unexpected(ManagedError::io);
  }
  return std::unexpected(ManagedError::io);
}

namespace {

std::optional<std::uint64_t> now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The pointer reaches into runs.reports, so it holds only until that vector is changed or
// destroyed.
RunReport* find_report(LocalRuns& runs, std::string_view report_id) {
  for (RunReport& report : runs.reports) {
    if (report.id == report_id) return &report;
  }
  return nullptr;
}

}  // namespace

std::expected<RunReport, ManagedError> find_run_report(const fs::path& root, std::string_view build_id,
                                                       std::string_view report_id) {
  auto guard = run_history_lock().acquire();
  if (!guard) return std::unexpected(guard.error());
  auto runs = load_run_history(root, build_id);
  if (!runs) return std::unexpected(runs.error());
  const RunReport* report = find_report(*runs, report_id);
  if (!report) return std::unexpected(ManagedError::state);
  return *report;
}

// The first call stores the time and the summary and returns the report only once they are saved.
// A repeat with an equal summary gets the stored report back without a write; a different summary
// is refused, so one report never carries two payloads.
std::expected<RunReport, ManagedError> begin_submission_attempt(const fs::path& root,
                                                                std::string_view build_id,
                                                                std::string_view report_id,
                                                                const json::Value& summary) {
  auto guard = run_history_lock().acquire();
  if (!guard) return std::unexpected(guard.error());
  auto runs = load_run_history(root, build_id);
  if (!runs) return std::unexpected(runs.error());
  RunReport* report = find_report(*runs, report_id);
  if (!report) return std::unexpected(ManagedError::state);
  if (report->result != "completed" || !report->metrics || report->role == "unknown") {
    return std::unexpected(ManagedError::state);
  }
  if (!report->attempt_payload) {
    // Time and payload are set together, so a report that has just one of them is refused, here or
    // in the check for a repeat.
    if (report->first_attempt || !summary.is_object()) return std::unexpected(ManagedError::state);
    const auto now = now_ms();
    if (!now) return std::unexpected(ManagedError::state);
    report->first_attempt = *now;
    report->attempt_payload = summary;
    RunReport pinned = *report;
    if (auto saved = save_run_history(root, build_id, *runs); !saved) return std::unexpected(saved.error());
    return pinned;
  }
  if (!report->first_attempt || !json_equal(*report->attempt_payload, summary)) {
    return std::unexpected(ManagedError::state);
  }
  return *report;
}

std::expected<void, ManagedError> mark_submission_received(const fs::path& root, std::string_view build_id,
                                                           std::string_view report_id,
                                                           std::string_view submission_id) {
  auto guard = run_history_lock().acquire();
  if (!guard) return std::unexpected(guard.error());
  auto runs = load_run_history(root, build_id);
  if (!runs) return std::unexpected(runs.error());
  for (RunReport& report : runs->reports) {
    if (report.id != report_id || report.submission_id != submission_id) continue;
    if (!report.first_attempt || !report.attempt_payload) return std::unexpected(ManagedError::state);
    report.received = true;
    return save_run_history(root, build_id, *runs);
  }
  // No matching report, for example one deleted since the attempt began, counts as success: there
  // is nothing left to mark.
  return {};
}

bool recording_enabled(const fs::path& root, std::string_view build_id) {
  auto guard = run_history_lock().acquire();
  if (!guard) return false;
  auto runs = load_run_history(root, build_id);
  // A broken lock or a history that cannot be loaded answers false, the same as recording switched
  // off.
  return runs && runs->recording;
}

std::expected<bool, ManagedError> record_run_report(const fs::path& root, RunReport report) {
  auto guard = run_history_lock().acquire();
  if (!guard) return std::unexpected(guard.error());
  // Copied because the report is moved into the list before the save needs its build.
  const std::string build_id = report.build_id;
  auto runs = load_run_history(root, build_id);
  if (!runs) return std::unexpected(runs.error());
  // Recording switched off is no error: the report is dropped and the file stays untouched.
  if (!runs->recording) return false;
  // Worked out before the insert, while the list still holds only the earlier reports.
  report.consecutive = next_consecutive(report, runs->reports);
  runs->reports.insert(runs->reports.begin(), std::move(report));
  // The newest report is at the front, so the cut drops the oldest: a full list grows by one and
  // loses its last entry.
  if (runs->reports.size() > max_stored_reports) runs->reports.resize(max_stored_reports);
  if (auto saved = save_run_history(root, build_id, *runs); !saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace quillmere::playtests
