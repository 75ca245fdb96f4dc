// The mark that a file came from the Internet, set on every file written from downloaded data. It carries
// the same 26 bytes as the Windows "Zone.Identifier" stream, kept here in an extended attribute (a literal
// "file:Zone.Identifier" name would only create a stray file).
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "managed/error/managed_error.hpp"
#include "platform/unique_fd.hpp"

namespace quillmere::managed {

inline constexpr std::string_view zone_identifier_attribute = "user.Zone.Identifier";
inline constexpr std::string_view zone_identifier_text = "[ZoneTransfer]\r\nZoneId=3\r\n";

// Creates or replaces the mark of a plain file. Any failure, a file system without user attributes
// included, is "io"; a link, FIFO or device at the path is "unsafe-path".
[[nodiscard]] std::expected<void, ManagedError> write_zone_identifier(const std::filesystem::path& path);
// The same on a file this process holds open ("io" on any failure).
[[nodiscard]] std::expected<void, ManagedError> write_zone_identifier(const platform::UniqueFd& file);

}  // namespace quillmere::managed
