/*
 * Closes the handle behind the old value before the new one replaces it.
 */
#include "platform/handle_windows.hpp"
#include "platform/unique_fd.hpp"

namespace quillmere::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::CloseHandle(handle_of(*this));
  fd_ = fd;
}

}  // namespace quillmere::platform
