/*
 * Answers the free space from one statvfs call on the path.
 */
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/disk_space.hpp"

namespace quillmere::platform {

std::expected<std::uint64_t, std::error_code> available_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Both are widened
  // first so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace quillmere::platform
