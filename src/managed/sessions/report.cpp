/*
 * Judges how a finished run ended and turns what was gathered about it into one history entry. The
 * monitor's result and the entry process's exit code are weighed into an outcome, which reaches
 * the recording step inside `AttemptEnd`. Recording then empties the shared session state under
 * its mutex and builds the report from that private copy. Both the monitor link and the shared
 * state are consumed, so each serves one call per session.
 */
#include "managed/sessions/report.hpp"

#include <array>
#include <cstddef>
#include <limits>

#include "config/config.hpp"
#include "hardware/classify.hpp"
#include "managed/saves/backups.hpp"
#include "playtests/history_store.hpp"
#include "playtests/run_report.hpp"

namespace quillmere::managed {

// The first matching check wins, so their order sets which evidence counts most. With `c` = 1 and
// a game exit code of 0 the answer is 0, "game", "completed": the game's own code outranks the
// entry's.
SessionOutcome outcome_of(SessionRole role, const std::optional<SessionState>& monitor, std::int32_t c,
                          bool stopped) {
  if (stopped) return {c, "entry", "stopped"};
  if (!monitor)
    return c != 0 ? SessionOutcome{c, "entry", "not-started"}
                  : SessionOutcome{std::nullopt, "unknown", "unknown"};
  if (monitor->ambiguous_game) return {std::nullopt, "unknown", "unknown"};
  if (monitor->game_exit_code) {
    // The cast keeps the bits of a 32-bit code, so 0xC0000005 is reported as -1073741819.
    const auto g = static_cast<std::int32_t>(*monitor->game_exit_code);
    return {g, "game", g == 0 ? "completed" : "failed"};
  }
  // A game was seen but its exit code was not, so even a nonzero `c` must not stand in for it.
  if (monitor->game_process_seen) return {std::nullopt, "unknown", "unknown"};
  if (c != 0) return {c, "entry", role == SessionRole::unknown ? "not-started" : "failed"};
  if (role == SessionRole::entry) return {0, "entry", "completed"};
  if (role == SessionRole::unknown) return {std::nullopt, "unknown", "unknown"};
  // Once another process has been seen, a zero from the entry no longer shows that the run
  // completed.
  if (monitor->other_process_seen) return {std::nullopt, "unknown", "unknown"};
  return {0, "entry", "completed"};
}

SessionOutcome session_outcome(GameSession& session, std::int32_t entry_code, bool stopped) {
  std::optional<SessionState> monitor;
  if (session.monitor_link) {
    monitor = join_session_monitor(std::move(*session.monitor_link));
    // Moving out of an optional leaves it engaged; without the reset a second call would join a
    // moved-from link.
    session.monitor_link.reset();
  }
  return outcome_of(session.role, monitor, entry_code, stopped);
}

std::expected<void, ManagedError> record_run_attempt(GameSession& session, std::string_view build_id,
                                                     const AttemptEnd& end) {
  SessionState state;
  {
    auto guard = session.state->mutex.lock();
    if (!guard) return std::unexpected(ManagedError::busy);
    // The lock covers only this swap, and the fresh state left behind holds nothing of this run.
    state = std::exchange(session.state->state, SessionState{});
  }
  if (state.recording_off) return {};
  const auto now = std::chrono::steady_clock::now();
  // An end later than now is replaced by now.
  const auto end_instant = end.ended_at && *end.ended_at < now ? *end.ended_at : now;
  const double elapsed = std::max(seconds_between(session.launch_instant, end_instant), 0.0);

  playtests::RunReport r;
  r.id = new_uuid_v4();
  r.submission_id = new_uuid_v4();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  r.created_at = since_epoch.count() < 0
                     ? 0
                     : static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  r.received = false;
  r.app_version = std::string(config::version);
  r.build_id = std::string(build_id);
  r.version = session.attempt.version;
  r.release_id = session.attempt.release_id;
  r.asset_id = session.attempt.asset_id;
  r.variant_id = session.attempt.variant_id;
  r.code = end.outcome.code;
  if (end.started) r.entry_code = end.entry_code;
  r.role = end.outcome.stage;
  r.result = end.outcome.result;
  if (!end.started)
    r.category = "launch-failed";
  else if (end.diagnostic)
    r.category = end.diagnostic->code;
  r.seconds = round_to_u64(elapsed);
  if (state.game_started_at) {
    r.waiting_seconds = round_to_u64(*state.game_started_at);
    // Without a known lifetime the game is taken to have run to the end: started at 12 s of 100
    // gives 88.
    const double gaming = state.game_lifetime ? *state.game_lifetime : elapsed - *state.game_started_at;
    r.gaming_seconds = round_to_u64(std::max(gaming, 0.0));
  }
  r.peak_job_bytes = state.peak_job_bytes;
  r.peak_working_set = state.peak_working_set;
  r.peak_ram_pct = state.peak_memory_load;
  r.peak_vram_mb = state.peak_vram_mb;
  r.source_coverage = state.job_sampled ? "job" : "unknown";
  if (r.result == "completed") {
    double metrics_end = elapsed;
    // Metrics stop when the game did: start 12 plus lifetime 50 gives 62, not the full 100.
    if (state.game_started_at && state.game_lifetime &&
        *state.game_started_at + *state.game_lifetime < elapsed)
      metrics_end = *state.game_started_at + *state.game_lifetime;
    r.metrics = build_session_metrics(std::move(state.fps_sampler), metrics_end);
  }
  r.mods = session.mods;
  r.console_mode = state.console ? *state.console : session.console_mode;
  if (auto hw = hardware::classify_session_hardware(session.inventory_slot->get(), state.gpu)) {
    r.hardware = playtests::Hardware{hw->cpu_tier, hw->gpu_tier, hw->vram_bucket, hw->ram_bucket};
  }
  r.gpu = state.gpu;
  if (state.mixed_settings)
    r.scene = "mixed";
  else
    r.scene = state.scene;
  r.resolution = state.resolution;
  r.upscale = state.upscale;
  r.frame_gen = state.frame_gen;
  r.rt_enabled = state.ray_tracing;
  // A run with mixed settings gets no hash, since one hash cannot describe it.
  if (!state.mixed_settings) r.settings_hash = session.settings_hash;

  auto stored = playtests::record_run_report(session.attempt.managed_builds, std::move(r));
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace quillmere::managed
