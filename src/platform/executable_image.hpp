// Whether a file is a program this machine can run. On Windows: an x64 program image (PE32+, executable, not
// a DLL, with sections). On Linux: an ELF executable (or position-independent executable) for this processor,
// byte order and word size.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace quillmere::platform {

enum class ImageKind : std::uint8_t {
  native,     // runnable here
  not_image,  // too short, not ELF, another architecture, or a library/object file
};

// Reads the header through `fd` (positional reads; the file offset is not moved).
[[nodiscard]] std::expected<ImageKind, std::error_code> executable_image_kind(const UniqueFd& fd);

}  // namespace quillmere::platform
