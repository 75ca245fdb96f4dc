// Small file operations on a build's managed folder shared by the install, the actions, the discard and the
// residue clean-up: the two cleaners of crash and pause leftovers, and a durable plain-file copy.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

// Removes every plain folder named "stage-" + ASCII letters or digits (with all its content, never following
// a link); anything else is left. The first failure ("io", a missing folder included) stops it.
[[nodiscard]] std::expected<void, ManagedError> remove_stage_dirs(const std::filesystem::path& folder);

// Deletes every plain file named "download-" + 64 hexadecimal digits + ".partial" except `keep`; folders,
// links and unreadable entries are passed over. "io" when listing or a deletion fails.
[[nodiscard]] std::expected<void, ManagedError> remove_stale_partials(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& keep);

// Copies a plain file over `to` (created, or emptied when it is a plain file) and makes the copy durable.
// Answers the bytes copied. "io" on failure; "unsafe-path" when either end is a link or special file.
[[nodiscard]] std::expected<std::uint64_t, ManagedError> copy_plain_file(const std::filesystem::path& from,
                                                                         const std::filesystem::path& to);

// ASCII letters lowered.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace quillmere::managed
