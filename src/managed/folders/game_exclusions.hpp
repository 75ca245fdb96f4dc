// The folders the player excluded from the game-folder search, per game base: "ignored-<H>.json" in the
// managed-builds folder (H = SHA-256 of the game base key), a JSON array of exclusion keys. A key is the
// SHA-256 of the folder's normalised text, so the store never holds a path in the clear, and the spellings
// "C:\Games\Game\", "c:/games/game" and "C:\GAMES\GAME" all exclude the same folder.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "managed/error/managed_error.hpp"
#include "managed/transfer/poison_lock.hpp"

namespace quillmere::managed {

using ExclusionSet = std::set<std::string>;

// SHA-256 (64 lower-case hex digits) of the path's text after: invalid UTF-8 replaced by U+FFFD, every '/'
// turned into '\', trailing '\' removed, full Unicode lower-casing.
[[nodiscard]] std::string normalize_exclusion_key(const std::filesystem::path& folder);

// The store's path; "invalid-manifest" when the key is not an identifier (1 to 256 bytes of ASCII letters,
// digits, '-', '.', '_', neither "." nor "..").
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> game_exclusions_path(
    const std::filesystem::path& managed_builds, std::string_view game_base);

// The stored keys; empty without a store. "state" for a store that is a folder, a link, larger than 32 MiB or
// not an array of strings; "io" when it cannot be read. Takes no lock: a concurrent change may or may not be
// seen.
[[nodiscard]] std::expected<ExclusionSet, ManagedError> load_game_exclusions(
    const std::filesystem::path& managed_builds, std::string_view game_base);

[[nodiscard]] bool is_excluded_directory(const ExclusionSet& exclusions, const std::filesystem::path& folder);

// Serialises every change of every store in the process; a holder that failed half-way leaves it poisoned.
using ExclusionLock = detail::PoisonMutex;

// Adds (`add`) or removes the folder's key and rewrites the store atomically; a change that changes nothing
// writes nothing. "busy" for a poisoned lock, "unsafe-path" for a relative folder or a managed-builds folder
// that is not a plain folder, "io" when that folder cannot be made or read, or the store's own errors.
[[nodiscard]] std::expected<void, ManagedError> update_game_exclusions(
    ExclusionLock& lock, const std::filesystem::path& managed_builds, std::string_view game_base,
    const std::filesystem::path& folder, bool add);

}  // namespace quillmere::managed
