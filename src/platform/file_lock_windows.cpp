#include "platform/error_windows.hpp"
#include "platform/file_lock.hpp"
#include "platform/handle_windows.hpp"

namespace quillmere::platform {
namespace {

// The whole file, whatever it grows to: offset 0, length 2^64 - 1.
BOOL lock_whole_file(const UniqueFd& fd, DWORD flags) {
  OVERLAPPED from_start{};
  return ::LockFileEx(handle_of(fd), flags, 0, MAXDWORD, MAXDWORD, &from_start);
}

}  // namespace

std::expected<void, LockError> try_lock(const UniqueFd& fd, LockMode mode) {
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (lock_whole_file(fd, flags)) return {};
  const DWORD error = ::GetLastError();
  const std::error_code code = win_error(error);
  if (error == ERROR_LOCK_VIOLATION) return std::unexpected(LockError{LockFailure::busy, code});
  return std::unexpected(LockError{LockFailure::system, code});
}

std::expected<void, std::error_code> wait_lock(const UniqueFd& fd, LockMode mode) {
  // The handles are synchronous, so the call returns only once the lock is held.
  if (lock_whole_file(fd, mode == LockMode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0)) return {};
  return std::unexpected(last_win_error());
}

}  // namespace quillmere::platform
