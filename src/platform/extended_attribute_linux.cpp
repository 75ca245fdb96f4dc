/*
 * Stores and fetches extended attributes through the open descriptor, passing errno on as a system
 * error. Writing takes one call; reading asks for the size, then for the bytes, and starts over if
 * the value outgrew the buffer in between.
 */
#include <sys/xattr.h>

#include <cerrno>

#include "platform/extended_attribute.hpp"

namespace quillmere::platform {

std::expected<void, std::error_code> set_attribute(const UniqueFd& fd, std::string_view name,
                                                   std::string_view value) {
  // The system call needs a terminated name, which a string_view does not promise.
  const std::string n(name);
  if (::fsetxattr(fd.get(), n.c_str(), value.data(), value.size(), 0) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return {};
}

std::expected<std::string, std::error_code> get_attribute(const UniqueFd& fd, std::string_view name) {
  const std::string n(name);
  for (;;) {
    const ssize_t size = ::fgetxattr(fd.get(), n.c_str(), nullptr, 0);
    if (size < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd.get(), n.c_str(), value.data(), value.size());
    if (got >= 0) {
      // The value may also have shrunk: if 40 bytes were announced and 25 copied, the string is
      // cut to 25.
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::unexpected(std::error_code(errno, std::system_category()));
    // The attribute grew between the two calls; ask again.
  }
}

}  // namespace quillmere::platform
