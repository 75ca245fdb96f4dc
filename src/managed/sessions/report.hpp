// How an attempt ended and its run report: which process the result speaks for, whether the run completed,
// failed, was stopped or cannot be judged, and the report appended to the build's run history.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "managed/error/managed_error.hpp"
#include "managed/sessions/diagnostics.hpp"
#include "managed/sessions/session.hpp"

namespace quillmere::managed {

struct SessionOutcome {
  std::optional<std::int32_t> code;
  std::string stage;   // "entry", "game", "unknown"
  std::string result;  // "completed", "failed", "stopped", "not-started", "unknown"
  friend bool operator==(const SessionOutcome&, const SessionOutcome&) = default;
};

// The outcome from the monitor's result (none when there was no monitor or it failed).
[[nodiscard]] SessionOutcome outcome_of(SessionRole role, const std::optional<SessionState>& monitor,
                                        std::int32_t entry_code, bool stopped);
// Takes the monitor out of the session, stops and joins it, and answers the outcome.
[[nodiscard]] SessionOutcome session_outcome(GameSession& session, std::int32_t entry_code, bool stopped);

struct AttemptEnd {
  bool started = false;
  std::optional<std::int32_t> entry_code;
  SessionOutcome outcome;
  std::optional<LaunchDiagnostic> diagnostic;
  // When the job was first seen empty; the time of recording when it is not known.
  std::optional<std::chrono::steady_clock::time_point> ended_at;
};

// Builds the run report from the session's state and appends it to the build's history (newest first, at
// most ten) unless recording is off.
[[nodiscard]] std::expected<void, ManagedError> record_run_attempt(GameSession& session,
                                                                   std::string_view build_id,
                                                                   const AttemptEnd& end);

}  // namespace quillmere::managed
