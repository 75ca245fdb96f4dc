// Whole-file locks that belong to one open descriptor (flock(2) on Linux, LockFileEx over the whole range on
// Windows).
//
// The semantics the store relies on: a lock lives exactly as long as the open file description it was taken
// through, so two descriptors opened separately in one process conflict just like two processes do; closing
// another descriptor of the same file does not drop it; a crashed process loses its locks with its
// descriptors. (POSIX record locks would get the first two wrong.) Lock files must be opened close-on-exec,
// which `open_file` always does, or a started child would keep the lock alive.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace quillmere::platform {

enum class LockMode : std::uint8_t { shared, exclusive };

enum class LockFailure : std::uint8_t {
  busy,    // held through another descriptor in a conflicting mode
  system,  // the lock call itself failed
};

struct LockError {
  LockFailure failure = LockFailure::system;
  std::error_code code;
};

// Takes the lock without waiting.
[[nodiscard]] std::expected<void, LockError> try_lock(const UniqueFd& fd, LockMode mode);
// Takes the lock, waiting as long as another holder keeps it. Call only where blocking is allowed.
[[nodiscard]] std::expected<void, std::error_code> wait_lock(const UniqueFd& fd, LockMode mode);

}  // namespace quillmere::platform
