// The Windows file attributes that dress a folder for the shell: a hidden icon file, a hidden system
// "desktop.ini", and the read-only folder that makes the shell read it. Linux has no such attributes; there
// the calls change nothing and succeed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace quillmere::platform {

enum FileAttribute : std::uint32_t {
  attribute_read_only = 0x1,
  attribute_hidden = 0x2,
  attribute_system = 0x4,
};

// Adds `attributes` (a combination of FileAttribute) to what the file or folder already has. A link at the
// path is followed, as the shell follows it.
[[nodiscard]] std::expected<void, std::error_code> add_file_attributes(const std::filesystem::path& path,
                                                                       std::uint32_t attributes);

}  // namespace quillmere::platform
