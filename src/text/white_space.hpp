// The Unicode White_Space set in UTF-8: the ASCII forms and the multi-byte ones (NEL, no-break space, the
// Ogham mark, the en quad to hair space, the line and paragraph separators, the narrow and medium spaces and
// the ideographic space).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quillmere::text {

inline constexpr std::array<std::string_view, 25> unicode_white_space = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// The length in bytes of the white-space character that starts at `at`, or 0.
[[nodiscard]] std::size_t white_space_at(std::string_view text, std::size_t at);
// Pieces between runs of white space; none empty.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);
// Removes white space from both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace quillmere::text
