/*
 * Registers a command that refuses each call with `unsupported_package`; the handler leaves its
 * one small integer argument unnamed and unread.
 */
#include "managed/state/demo_version.hpp"

#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

void define_demo_version_command(bridge::CommandRouter& router) {
  router.define<bridge::commands::set_managed_demo_version>(
      [](std::uint8_t) -> std::expected<void, ManagedError> {
        return std::unexpected(ManagedError::unsupported_package);
      });
}

}  // namespace quillmere::managed
