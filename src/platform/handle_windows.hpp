// Kernel handles kept in a UniqueFd. Windows guarantees that a handle's value fits in 32 bits (the upper half
// is a sign extension), so the descriptor's int holds it; INVALID_HANDLE_VALUE is -1, the empty descriptor.
// Windows only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/unique_fd.hpp"

namespace quillmere::platform {

[[nodiscard]] inline HANDLE handle_of(const UniqueFd& fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd.get()));
}

// A null handle (what some creating calls answer on failure) becomes -1 as well.
[[nodiscard]] inline int fd_of(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace quillmere::platform
