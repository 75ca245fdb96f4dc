/*
 * Adds execute permission for owner, group and others to an open file.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/program_mode.hpp"

namespace quillmere::platform {

std::expected<void, std::error_code> mark_runnable(const UniqueFd& file) {
  auto info = probe(file);
  if (!info) return std::unexpected(info.error());
  // The other permission bits stay as they were: 0644 becomes 0755.
  if (::fchmod(file.get(), static_cast<mode_t>((info->mode & 07777) | 0111)) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

}  // namespace quillmere::platform
