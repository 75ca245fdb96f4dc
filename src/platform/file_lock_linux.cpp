/*
 * Takes flock locks on the caller's descriptor, either answering at once or sleeping until the
 * lock is granted. Both forms repeat a call that a signal interrupted.
 */
#include <sys/file.h>

#include <cerrno>

#include "platform/file_lock.hpp"

namespace quillmere::platform {

std::expected<void, LockError> try_lock(const UniqueFd& fd, LockMode mode) {
  // LOCK_NB turns a conflict into EWOULDBLOCK, reported below as `busy`. A descriptor that already
  // holds a lock is converted to the new mode, and a failed conversion may lose the old lock.
  const int op = (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (::flock(fd.get(), op) == 0) return {};
    if (errno == EINTR) continue;
    const std::error_code code(errno, std::system_category());
    if (errno == EWOULDBLOCK) return std::unexpected(LockError{LockFailure::busy, code});
    return std::unexpected(LockError{LockFailure::system, code});
  }
}

std::expected<void, std::error_code> wait_lock(const UniqueFd& fd, LockMode mode) {
  const int op = mode == LockMode::shared ? LOCK_SH : LOCK_EX;
  for (;;) {
    if (::flock(fd.get(), op) == 0) return {};
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

}  // namespace quillmere::platform
