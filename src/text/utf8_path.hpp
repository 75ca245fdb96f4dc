// A path's text as UTF-8 and a path from UTF-8 text, the same on every system. The stored files and the
// bridge carry UTF-8, while a path's native text is UTF-16 on Windows and its std::string conversions there
// use the narrow code page, never UTF-8: every UTF-8 text that becomes a path or a part of one (a stored
// folder, a listed name, a request's argument) goes through these, never through `path(std::string)` or
// `path / std::string`. On Linux a path is its bytes and these change nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "text/code_point.hpp"

namespace quillmere::text {

// On Windows an unpaired surrogate of a name becomes the three bytes its code point would take in UTF-8:
// they are not UTF-8, so the checks that refuse such text refuse that name, as they refuse a Linux name's
// bytes that are not UTF-8.
[[nodiscard]] inline std::string utf8_of(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, c);
  }
  return out;
#else
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#endif
}
[[nodiscard]] inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// `base` / `name` for a name (or a relative path) given as UTF-8, such as a folder listing's entry.
[[nodiscard]] inline std::filesystem::path join_utf8(const std::filesystem::path& base, std::string_view name) {
  return base / path_from_utf8(name);
}

}  // namespace quillmere::text
