// The scan of a save location and the verified copy of one.
//
// A scan lists the files and folders of the location's layout folders and gives one content digest: the
// SHA-256 of the compact JSON object {relative path: file SHA-256, or null for a folder}, its keys joined
// with
// "\" and ordered component by component. The digest is the identity of save data throughout the store
// (deduplication, verification, the restore's checks, legacy ids), and is the same on every platform.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managed/error/managed_error.hpp"
#include "managed/saves/location.hpp"

namespace quillmere::managed {

inline constexpr std::size_t scan_max_components = 32;
inline constexpr std::size_t scan_max_entries = 20'000;
inline constexpr std::size_t scan_max_waiting = 20'000;
inline constexpr std::uint64_t scan_max_bytes = 68'719'476'736;  // 64 GiB

// File times: 100 ns ticks since 1601-01-01 UTC.
inline constexpr std::uint64_t filetime_unix_epoch = 116'444'736'000'000'000;
[[nodiscard]] std::uint64_t filetime_from_unix_ns(std::int64_t ns);
// Milliseconds since 1970 (0 before it).
[[nodiscard]] std::uint64_t filetime_to_unix_ms(std::uint64_t filetime);
// Now, in milliseconds since 1970.
[[nodiscard]] std::uint64_t now_unix_ms();

// Relative paths compare component by component, each component byte by byte, a prefix first: "\" sorts
// below every byte a component may hold.
struct ComponentOrder {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

struct SaveScan {
  std::vector<std::string> files;  // relative paths of the files
  std::string digest;              // 64 lower-case hexadecimal digits
  std::map<std::string, std::optional<std::string>, ComponentOrder>
      entries;  // path -> SHA-256, null = folder
  std::uint64_t bytes = 0;
  std::uint64_t newest = filetime_unix_epoch;  // newest last-write time of the files, as a file time
};

// "unsafe-path" for a link, a FIFO or device, a layout folder that is a file, a program file, a name that is
// not UTF-8 or holds "\" or a control character; "archive-limit" past the limits; "io" for a failing call.
[[nodiscard]] std::expected<SaveScan, ManagedError> scan_save_tree(const Location& location);

// The digest of an entries map (the compact JSON text hashed).
[[nodiscard]] std::expected<std::string, ManagedError> entries_digest(
    const std::map<std::string, std::optional<std::string>, ComponentOrder>& entries);

// Copies the scanned entries of `source` into the existing plain folder `destination` (files created
// exclusively and made durable), then checks that the copy scans to the same digest and that the source still
// does ("digest-mismatch" otherwise). "insufficient-space" when the volume lacks the scan's bytes. Nothing is
// removed on failure: callers copy into temporary folders.
[[nodiscard]] std::expected<void, ManagedError> copy_save_tree(const Location& source,
                                                               const std::filesystem::path& destination,
                                                               const SaveScan& scan);

// The folder path of a relative entry key below `folder`.
[[nodiscard]] std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view key);

}  // namespace quillmere::managed
