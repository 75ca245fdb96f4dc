/*
 * Registers a handler that leaves its byte argument unnamed and unread and answers
 * unsupported_package without touching any state.
 */
#include "shell/demo_version.hpp"

#include "managed/error/managed_error.hpp"

namespace quillmere::shell {

void define_demo_version_command(CommandRouter& router) {
  router.define<commands::set_managed_demo_version>([](std::uint8_t) -> std::expected<void, managed::ManagedError> {
    return std::unexpected(managed::ManagedError::unsupported_package);
  });
}

}  // namespace quillmere::shell
