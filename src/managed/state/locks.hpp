// The lock files of the managed-builds folder, which keep launcher threads and launcher processes apart.
//
//   "runtime.lock"        exclusive, never waits: build actions, save actions, launch settings, game-folder
//                         work, the exit and the self-update; shared, never waits: every download
//   "<H>.download.lock"   exclusive, never waits: a build's downloads, right after the shared runtime lock
//   "policy-refresh.lock" exclusive, waits: the install's policy refresh
//   "saves.lock"          exclusive, waits: the save-data store
//
// Order: runtime, then download, then policy-refresh; runtime before saves. A lock is held by its `FileLock`
// and ends when that is destroyed (or the process dies); two `FileLock`s of one process conflict exactly as
// two processes do. The files stay empty and are never deleted.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "managed/error/managed_error.hpp"
#include "managed/state/paths.hpp"
#include "platform/unique_fd.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::managed {

inline constexpr std::string_view runtime_lock_name = "runtime.lock";
inline constexpr std::string_view policy_refresh_lock_name = "policy-refresh.lock";
inline constexpr std::string_view saves_lock_name = "saves.lock";

// A held lock. Move it to hand the lock over (a launched game's session keeps its runtime lock this way).
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(platform::UniqueFd handle) : handle_(std::move(handle)) {}
  [[nodiscard]] bool held() const { return handle_.valid(); }
  void release() { handle_.reset(); }

 private:
  platform::UniqueFd handle_;
};

// Creates `folder` with its parents ("io"), requires it to be a plain folder ("unsafe-path"), joins `name`
// with `join_checked` and opens or creates the file for reading and writing, never truncating it ("io";
// "unsafe-path" for a link or FIFO there).
[[nodiscard]] std::expected<platform::UniqueFd, ManagedError> open_lock_file(
    const std::filesystem::path& folder, std::string_view name);

// The lock without waiting: "busy" while another handle holds it in a conflicting mode, "io" for any other
// failure of the lock call, or the failure of `open_lock_file`.
[[nodiscard]] std::expected<FileLock, ManagedError> try_lock_file(const std::filesystem::path& folder,
                                                                  std::string_view name, bool shared);

// The exclusive lock, waiting as long as it takes ("io" when the lock call fails). Only on blocking workers.
[[nodiscard]] std::expected<FileLock, ManagedError> wait_lock_file(const std::filesystem::path& folder,
                                                                   std::string_view name);
[[nodiscard]] std::expected<FileLock, ManagedError> policy_refresh_lock(
    const std::filesystem::path& managed_builds);
[[nodiscard]] std::expected<FileLock, ManagedError> saves_lock(const std::filesystem::path& managed_builds);

// A download's pair: "runtime.lock" shared, then the build's download lock, both without waiting.
struct DownloadLocks {
  FileLock runtime;
  FileLock download;
};
[[nodiscard]] std::expected<DownloadLocks, ManagedError> try_download_locks(const ManagedRoot& root);

// "runtime.lock" exclusively without waiting, so that no managed build starts or changes while the handle is
// kept: for the exit and the self-update. "state" when the managed-builds folder cannot be resolved.
// The run tracker is polled first, so a game that has ended gives its hold on the lock back (the poll's
// failure is the answer).
[[nodiscard]] std::expected<FileLock, ManagedError> try_runtime_lock(const bridge::App& app);

// The run tracker's poll that `try_runtime_lock` runs first; the game sessions attach it with their tracker.
using RuntimeLockPoll = std::expected<void, ManagedError> (*)(const bridge::App& app);
void attach_runtime_lock_poll(RuntimeLockPoll poll);

}  // namespace quillmere::managed
