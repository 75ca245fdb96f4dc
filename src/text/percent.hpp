// Percent-encoding: "%XX" with upper-case digits, and its decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::text {

// Appends "%XX" for one byte.
void append_percent_byte(std::string& out, unsigned char byte);

// RFC 3986's unreserved characters: letters, digits, "-", ".", "_" and "~".
[[nodiscard]] constexpr bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Every byte that `keep` refuses becomes "%XX"; with `space_as_plus` a space becomes "+" instead.
template <class Keep>
[[nodiscard]] std::string percent_encode(std::string_view text, Keep keep, bool space_as_plus = false) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      append_percent_byte(out, c);
    }
  }
  return out;
}

// "%XX" with two hexadecimal digits becomes its byte; anything else, a stray "%" included, stays.
[[nodiscard]] std::string percent_decode(std::string_view text);
// The form encoding's decoding: "+" is a space, and a "%" not followed by two hexadecimal digits fails.
[[nodiscard]] std::optional<std::string> form_decode(std::string_view text);

}  // namespace quillmere::text
