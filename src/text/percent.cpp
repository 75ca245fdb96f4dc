/*
 * Writes single bytes as escapes and decodes escaped text at two levels of strictness:
 * percent_decode copies a malformed escape through unchanged, while form_decode gives up the whole
 * result on one.
 */
#include "text/percent.hpp"

#include "text/hex.hpp"

namespace quillmere::text {

void append_percent_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(hex_digits_upper[byte >> 4]);
  out.push_back(hex_digits_upper[byte & 15]);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The second digit sits at i + 2, so an escape that ends the text still decodes: "%41" has
    // size 3, and 2 < 3.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) && hex_value(text[i + 2])) {
      out.push_back(static_cast<char>(*hex_value(text[i + 1]) * 16 + *hex_value(text[i + 2])));
      // Skips both digits, so decoded bytes are not scanned again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const auto hi = hex_value(text[i + 1]);
      const auto lo = hex_value(text[i + 2]);
      if (!hi || !lo) return std::nullopt;
      out.push_back(static_cast<char>(*hi * 16 + *lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace quillmere::text
