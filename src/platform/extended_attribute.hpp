// Extended attributes of an open file: where Linux keeps the "downloaded from the Internet" mark. On Windows
// the same calls read and write the file's alternate data stream of that name (without the "user." prefix);
// on a volume without named streams (FAT, exFAT, Wine) nothing is written and nothing is read back. The
// attribute is set on the descriptor, so a link swapped in at the path afterwards cannot redirect it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace quillmere::platform {

// Creates or replaces the attribute `name` (e.g. "user.Zone.Identifier") with exactly `value`.
[[nodiscard]] std::expected<void, std::error_code> set_attribute(const UniqueFd& fd, std::string_view name,
                                                                 std::string_view value);
// The attribute's bytes; ENODATA when it is not set.
[[nodiscard]] std::expected<std::string, std::error_code> get_attribute(const UniqueFd& fd,
                                                                        std::string_view name);

}  // namespace quillmere::platform
