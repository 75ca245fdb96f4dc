// A path's text as UTF-8 and a path from UTF-8 text, the same on every system. The stored files and the
// bridge carry UTF-8, while a path's native text is UTF-16 on Windows and its std::string conversions there
// use the narrow code page, never UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::text {

// Throws std::system_error (from the standard library) where a Windows name holds a lone surrogate.
[[nodiscard]] inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

[[nodiscard]] inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace quillmere::text
