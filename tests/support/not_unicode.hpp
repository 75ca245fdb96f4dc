// A path no Unicode text can name, for the tests of what cannot be stored: `prefix` (ASCII) and then bytes
// that are not UTF-8 on Linux, or on Windows, whose names are UTF-16, an unpaired surrogate.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::testing {

inline std::filesystem::path path_not_unicode(std::string_view prefix, std::string_view bytes = "\xff") {
#ifdef _WIN32
  (void)bytes;
  return std::filesystem::path(std::wstring(prefix.begin(), prefix.end()) + L'\xD800');
#else
  return std::filesystem::path(std::string(prefix) + std::string(bytes));
#endif
}

}  // namespace quillmere::testing
