// Relative paths taken from stored or downloaded data (a version's file list, an entry executable, an archive
// entry, a save folder). They are joined to their folder only through `join_checked`, never by plain
// concatenation, so no such text can climb out of its folder or walk through a link.
//
// The component rule keeps the Windows limits (no ':' or '\', no reserved device names, no trailing dot or
// space) on every platform, so that what one machine stores stays usable on every other.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

inline constexpr std::size_t max_relative_path_bytes = 512;
inline constexpr std::size_t max_path_component_bytes = 120;

// Whether one component passes the rule: 1 to 120 bytes of ASCII letters, digits, space and ( ) + - . _,
// not ending in '.' or space, and no reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9) before its
// first dot in any letter case.
[[nodiscard]] bool is_safe_path_component(std::string_view component);

// The components of a '/'-separated relative path of 1 to 512 bytes; "unsafe-path" for any breach
// (an empty component from a leading, trailing or doubled '/' included).
[[nodiscard]] std::expected<std::vector<std::string>, ManagedError> check_relative_path(
    std::string_view text);

// `base` joined with the components of `relative`. After each component the path so far is probed without
// following links: missing is fine (nothing is created), a link or any other non-plain object is
// "unsafe-path", a probe failure "io". `base` itself is the caller's to check.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> join_checked(
    const std::filesystem::path& base, std::string_view relative);

}  // namespace quillmere::managed
