// Checks that a path is a plain file or a plain folder: the path's own metadata, never a link's target.
// A link, FIFO, socket or device is never "plain".
#pragma once

#include <expected>
#include <filesystem>

#include "managed/error/managed_error.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

// The metadata of a plain file. "io" when it cannot be read (a missing path included); "unsafe-path" for a
// folder or anything that is not a plain file.
[[nodiscard]] std::expected<platform::FileInfo, ManagedError> plain_file_metadata(
    const std::filesystem::path& path);

// Success for a plain folder. "io" when the metadata cannot be read (a missing path included); "unsafe-path"
// for anything else (a file, a link to a folder, a FIFO).
[[nodiscard]] std::expected<void, ManagedError> require_plain_dir(const std::filesystem::path& path);

}  // namespace quillmere::managed
