// Carrying the player's own files from the active version into a new one before it is activated. The file
// manifests of both versions (path and SHA-256 of every shipped file) tell the player's files from the
// build's: an unchanged shipped file is not carried; a file the player changed or created is carried unless
// the new version ships its own, different file at that place.
//
// Only settings and saves are looked at: files with a settings extension at the top of the version (or its
// working directory) and inside "config"/"configs"/"settings" folders, and every file but programs and
// scripts inside "save"/"saves"/"savedata" folders. Links, FIFOs and devices are skipped, never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "managed/error/managed_error.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed {

inline constexpr std::size_t carry_max_depth = 32;
inline constexpr std::size_t carry_max_items = 20000;
inline constexpr std::uint64_t carry_max_bytes = 68'719'476'736;  // 64 GiB

// One version: its folder, its shipped files and its working directory.
struct CarrySide {
  std::filesystem::path folder;
  const std::vector<InstalledFile>* files = nullptr;
  std::optional<std::string> working_directory;
};

// Copies the player's files from `from` (the active version, only read) into `to` (the unpacked payload).
// "archive-limit" past 32 levels, 20000 items or 64 GiB copied; "io", "unsafe-path" otherwise.
[[nodiscard]] std::expected<void, ManagedError> scan_install_manifest(const CarrySide& from, const CarrySide& to);

// The manifest key of a path relative to a version folder: '\' turned into '/', ASCII letters lowered.
[[nodiscard]] std::string manifest_key(std::string_view relative);

enum class TreeAnswer : std::uint8_t { no, yes, unknown };

// Whether a folder holds mod files (.asi, .dll, .lua, .luau) within `depth` levels below it, visiting at most
// `budget` entries (decremented in place, shared across calls). Never fails: every problem is `unknown`.
[[nodiscard]] TreeAnswer tree_contains_files(const std::filesystem::path& folder, unsigned depth,
                                             std::size_t& budget);

}  // namespace quillmere::managed
