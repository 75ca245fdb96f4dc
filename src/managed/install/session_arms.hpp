// Where the build commands meet the game sessions and the save-data store, which plug their parts in at
// start-up. Each arm is optional: without the sessions, no game is ever running ("launch" answers "launch",
// "stop" answers "not-running", the tracker has nothing to report); without the saves store, there is no save
// data to secure or recover.
//
// The arms are set while the commands are assembled, before the first command runs, and only read after.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "managed/error/managed_error.hpp"
#include "managed/install/build_state.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/policy.hpp"
#include "managed/state/records.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::managed {

struct SessionArms {
  // "launch": starts the build's active version. The exclusive "runtime.lock" passes to the launch, which
  // hands it to the game's session; the answer is the build's state right after the start.
  std::function<std::expected<ManagedBuildState, ManagedError>(bridge::App&, const ManagedRoot&, FileLock,
                                                               const Policy&)>
      launch;
  // Called as a launch begins, before the policy is refreshed: readies what the game's start needs, so that
  // work overlaps the refresh.
  std::function<void()> prepare_launch;
  // "stop": ends the running game of the build ("not-running" when there is none).
  std::function<std::expected<void, ManagedError>(bridge::App&, std::string_view build_id)> stop;
  // Brings the run tracker up to date, so a game that has ended drops its session and its runtime lock.
  std::function<std::expected<void, ManagedError>(bridge::App&)> poll;
  // The tracker's view of one build (polled first).
  std::function<std::expected<RunView, ManagedError>(bridge::App&, std::string_view build_id)> view;
  // Forgets the last-exit record of the build.
  std::function<std::expected<void, ManagedError>(bridge::App&, std::string_view build_id)> clear_run_record;
};

// The version about to become active, for the save hand-over: its folder (the unpacked payload of an install)
// and its record.
struct HandOverTarget {
  std::filesystem::path folder;
  const Version* version = nullptr;
};

struct SaveArms {
  // Opens and closes the saves store, which finishes or undoes an interrupted restore. The caller holds
  // "runtime.lock" exclusively.
  std::function<std::expected<void, ManagedError>(const std::filesystem::path& managed_builds,
                                                  std::string_view build_id)>
      recover;
  // Secures the save data of the build's current version before the active version changes (install,
  // rollback, uninstall) and prepares the target's save location; `target` is none for rollback and
  // uninstall.
  std::function<std::expected<void, ManagedError>(const ManagedRoot&, const Record&, const HandOverTarget*)>
      hand_over;
};

// The arms of `app`, registered as shared states on first use (during assembly only).
SessionArms& session_arms(bridge::App& app);
SaveArms& save_arms(bridge::App& app);

// The tracker operations with their defaults when no sessions are plugged in.
[[nodiscard]] std::expected<void, ManagedError> poll_running_game(bridge::App& app);
[[nodiscard]] std::expected<RunView, ManagedError> run_view(bridge::App& app, std::string_view build_id);
[[nodiscard]] std::expected<void, ManagedError> clear_run_record(bridge::App& app, std::string_view build_id);
[[nodiscard]] std::expected<void, ManagedError> hand_over_save_data(bridge::App& app, const ManagedRoot& root,
                                                                    const Record& record,
                                                                    const HandOverTarget* target);

}  // namespace quillmere::managed
