/*
 * Writes each byte as two hex digits, high half first; the string overloads view their characters
 * as bytes and share the same encoder.
 */
#include "text/hex.hpp"

namespace quillmere::text {
namespace {

std::string encode(std::span<const std::byte> bytes, std::string_view digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    // The unsigned value keeps both indexes within 0 to 15: 0xE9 picks digits 14 and 9.
    const auto v = std::to_integer<unsigned>(b);
    out += digits[v >> 4];
    out += digits[v & 0xF];
  }
  return out;
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

std::string hex_lower(std::span<const std::byte> bytes) {
  return encode(bytes, hex_digits_lower);
}

std::string hex_lower(std::string_view bytes) {
  return encode(as_bytes(bytes), hex_digits_lower);
}

std::string hex_upper(std::string_view bytes) {
  return encode(as_bytes(bytes), hex_digits_upper);
}

}  // namespace quillmere::text
