// Giving up a paused or failed install: the build's partial download of that file and its stage folders are
// deleted so the next install starts from zero. Version folders, other partial downloads and the state
// record stay.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "managed/error/managed_error.hpp"
#include "managed/state/paths.hpp"

namespace quillmere::managed {

// The caller holds the build's download locks.
[[nodiscard]] std::expected<void, ManagedError> discard_download(
    const ManagedRoot& root, const std::optional<std::filesystem::path>& preferred_root, std::string_view digest);

}  // namespace quillmere::managed
