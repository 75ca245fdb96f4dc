// Hexadecimal digits and encodings.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::text {

inline constexpr std::string_view hex_digits_lower = "0123456789abcdef";
inline constexpr std::string_view hex_digits_upper = "0123456789ABCDEF";

[[nodiscard]] std::string hex_lower(std::span<const std::byte> bytes);
[[nodiscard]] std::string hex_lower(std::string_view bytes);
[[nodiscard]] std::string hex_upper(std::string_view bytes);
// The value of one hexadecimal digit of either case.
[[nodiscard]] constexpr std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace quillmere::text
