/*
 * Opens the lock files of the managed-builds folder and turns them into held locks. Each request
 * goes through open_lock_file, then through a lock call that either gives up at once or waits, and
 * the locked handle moves into a FileLock. Downloads combine two such locks, while the exclusive
 * runtime lock first runs a poll kept in an atomic pointer that another part attaches.
 */
#include "managed/state/locks.hpp"

#include <atomic>

#include "managed/files/plain_paths.hpp"
#include "managed/files/relative_path.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

std::expected<platform::UniqueFd, ManagedError> open_lock_file(const std::filesystem::path& folder,
                                                               std::string_view name) {
  if (!platform::create_directories(folder)) return std::unexpected(ManagedError::io);
  // The check follows the creation because a missing folder would fail it; a first run has no
  // folder yet.
  if (auto plain = require_plain_dir(folder); !plain) return std::unexpected(plain.error());
  auto path = join_checked(folder, name);
  if (!path) return std::unexpected(path.error());
  auto fd = platform::open_file(*path, platform::OpenMode::open_or_create, 0644);
  if (!fd) {
    return std::unexpected(fd.error().problem == platform::FileProblem::not_plain ? ManagedError::unsafe_path
                                                                                  : ManagedError::io);
  }
  return std::move(*fd);
}

std::expected<FileLock, ManagedError> try_lock_file(const std::filesystem::path& folder,
                                                    std::string_view name, bool shared) {
  auto fd = open_lock_file(folder, name);
  if (!fd) return std::unexpected(fd.error());
  // The FileLock is built after the lock call succeeds, so a caller holding one has the lock; on
  // failure the handle ends with this function.
  auto locked = platform::try_lock(*fd, shared ? platform::LockMode::shared : platform::LockMode::exclusive);
  if (!locked) {
    return std::unexpected(locked.error().failure == platform::LockFailure::busy ? ManagedError::busy
                                                                                 : ManagedError::io);
  }
  return FileLock(std::move(*fd));
}

std::expected<FileLock, ManagedError> wait_lock_file(const std::filesystem::path& folder,
                                                     std::string_view name) {
  auto fd = open_lock_file(folder, name);
  if (!fd) return std::unexpected(fd.error());
  // There is no "busy" here, since a conflicting holder means waiting and not an error.
  if (!platform::wait_lock(*fd, platform::LockMode::exclusive)) return std::unexpected(ManagedError::io);
  return FileLock(std::move(*fd));
}

std::expected<FileLock, ManagedError> policy_refresh_lock(const std::filesystem::path& managed_builds) {
  return wait_lock_file(managed_builds, policy_refresh_lock_name);
}

std::expected<FileLock, ManagedError> saves_lock(const std::filesystem::path& managed_builds) {
  return wait_lock_file(managed_builds, saves_lock_name);
}

std::expected<DownloadLocks, ManagedError> try_download_locks(const ManagedRoot& root) {
  auto runtime = try_lock_file(root.root, runtime_lock_name, true);
  if (!runtime) return std::unexpected(runtime.error());
  // When this lock is refused, the shared runtime lock is given up as the function returns, so a
  // failed attempt keeps nothing. Downloads of different builds can share the runtime lock, but a
  // second download of the same build gets "busy" here.
  auto download = try_lock_file(root.root, download_lock_name(root), false);
  if (!download) return std::unexpected(download.error());
  return DownloadLocks{std::move(*runtime), std::move(*download)};
}

namespace {
// Null until a poll is attached, in which case try_runtime_lock goes straight to the lock. It is
// atomic so that attaching and locking may happen on different threads.
std::atomic<RuntimeLockPoll> runtime_lock_poll{nullptr};
}

void attach_runtime_lock_poll(RuntimeLockPoll poll) { runtime_lock_poll.store(poll); }

std::expected<FileLock, ManagedError> try_runtime_lock(const bridge::App& app) {
  // Loaded once into a local, so the pointer tested is the pointer called even if another is
  // attached meanwhile.
  if (const RuntimeLockPoll poll = runtime_lock_poll.load()) {
    if (auto polled = poll(app); !polled) return std::unexpected(polled.error());
  }
  auto folder = managed_builds_dir(app);
  if (!folder) return std::unexpected(folder.error());
  // Exclusive mode conflicts with the shared hold of a download, so a running download makes this
  // "busy".
  return try_lock_file(*folder, runtime_lock_name, false);
}

}  // namespace quillmere::managed
