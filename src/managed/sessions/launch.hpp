// Launching an installed build: the store's record of the current version turned into a running game in its
// own kill-on-close job, with exactly the arguments, environment and working folder the version asks for.
// Every check has its fixed code and the first failing one ends the launch; "runtime.lock" passes into the
// session on success and is released on every failure.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "managed/error/managed_error.hpp"
#include "managed/sessions/tracker.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/policy.hpp"
#include "managed/state/records.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::managed {

struct BuildEntry {
  std::filesystem::path version_dir;
  std::filesystem::path entry;
};

// Locates the version's entry and verifies it against the installed-file manifest and the executable check.
[[nodiscard]] std::expected<BuildEntry, ManagedError> resolve_build_entry(
    const ManagedRoot& root, const std::filesystem::path& install_root, const Version& version);
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> resolve_game_executable(
    const Version& version, std::string_view relative);
// Writes the game directory and a line feed to the file the version names, through a temporary sibling.
[[nodiscard]] std::expected<void, ManagedError> write_game_dir_config(
    const std::filesystem::path& version_dir, std::string_view config_path,
    const std::filesystem::path& game_directory);
// The verified entry of the build's current version; no lock, no tracker poll, no policy check.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> build_executable_path(
    const ManagedRoot& root);

struct GameSpawn {
  std::string build_id;
  std::filesystem::path program;
  std::filesystem::path working_directory;
  std::vector<std::string> arguments;
  std::optional<std::pair<std::string, std::string>> game_dir_variable;
  bool data_dir = false;
  AttemptInfo attempt;
  std::vector<std::pair<std::string, std::string>> options;
};

// The game's environment: the launcher's start-up environment with the game-directory variable, the option
// pairs and "ORVIK_DATA_DIR" set, in that order.
[[nodiscard]] std::vector<std::string> game_environment(const GameSpawn& spawn);

// Starts the game in its job with its drains and monitor. Failures record a "not-started" attempt and
// release the lock ("launch", or "io" when an output thread cannot start).
[[nodiscard]] std::expected<std::unique_ptr<RunningSession>, ManagedError> spawn_game_process(
    GameSpawn spawn, FileLock runtime_lock);

// Secures the save data before the version starts (the record, the version and its folder).
using SaveHandOver = std::function<std::expected<void, ManagedError>(
    const Record&, const Version&, const std::filesystem::path& version_dir)>;

// The launch of the build's current version; the caller holds "runtime.lock" and hands it over.
[[nodiscard]] std::expected<void, ManagedError> launch_build(RunTracker& tracker, const ManagedRoot& root,
                                                             FileLock runtime_lock, const Policy& policy,
                                                             const SaveHandOver& hand_over = {});

// The "stop" arm: the build's running game is told to end; no file lock.
[[nodiscard]] std::expected<void, ManagedError> stop_build_action(const bridge::App& app,
                                                                  std::string_view build_id);

}  // namespace quillmere::managed
