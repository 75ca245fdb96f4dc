// The partial file of a download: everything fetched so far, kept across pauses, failures and restarts, and
// renamed over the final name only once its size and digest are verified.
#pragma once

#include <expected>
#include <filesystem>

#include "managed/error/managed_error.hpp"
#include "platform/unique_fd.hpp"

namespace quillmere::managed {

// Opens (creating it when missing) the partial file for appending. An existing one must be a plain file with
// exactly one name: a folder, a link, a FIFO or a file hard-linked elsewhere is "unsafe-path", since
// appending to or truncating it would change a file outside the download's folder. Other failures are "io".
[[nodiscard]] std::expected<platform::UniqueFd, ManagedError> open_partial_file(
    const std::filesystem::path& path);

}  // namespace quillmere::managed
