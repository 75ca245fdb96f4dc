/*
 * Ignores both arguments, so even a path with nothing at it gives success.
 */
#include "platform/file_attributes.hpp"

namespace quillmere::platform {

std::expected<void, std::error_code> add_file_attributes(const std::filesystem::path&, std::uint32_t) {
  return {};
}

}  // namespace quillmere::platform
