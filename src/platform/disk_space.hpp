// Free space of the file system that holds a path, as the current user may use it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace quillmere::platform {

// Bytes available to an unprivileged writer (blocks reserved for the administrator are not counted).
[[nodiscard]] std::expected<std::uint64_t, std::error_code> available_space(
    const std::filesystem::path& path);

}  // namespace quillmere::platform
