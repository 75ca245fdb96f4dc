// ASCII-only case and trimming: protocol texts (header names, hosts, language tags, digests) compare by ASCII
// case, never by the locale.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::text {

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b);

// Spaces and tabs before, and spaces, tabs, CR and LF after: a header line's value.
[[nodiscard]] std::string_view trim_header_space(std::string_view text);
// The six ASCII white-space characters (space, \t, \n, \v, \f, \r) on both sides.
[[nodiscard]] std::string_view trim_ascii_space(std::string_view text);

}  // namespace quillmere::text
