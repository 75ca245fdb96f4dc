// Whether a file is a program this machine can run: an ELF executable (or position-independent executable)
// for this processor, byte order and word size. Where the Windows build reads PE headers, this build reads
// ELF ones.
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
