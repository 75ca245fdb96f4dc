/*
 * Forwards the 64-bit program check to the platform layer's header rules.
 */
#include "managed/install/pe_image.hpp"

#include "platform/pe_header.hpp"

namespace quillmere::managed {

bool is_pe64_program(std::span<const std::byte> file) {
  return platform::is_pe64_program(file);
}

}  // namespace quillmere::managed
