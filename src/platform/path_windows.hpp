// The path forms the wide file calls take, and the names Windows reserves for its devices. Windows only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::platform {

// The path as the wide file calls want it: backslashes only, and with the "\\?\" (or "\\?\UNC\") prefix once
// it is long enough to reach the 260-character limit of the plain form. Such a path is made absolute and
// normal first, since the prefixed form takes "." and ".." literally.
[[nodiscard]] std::wstring win32_path(const std::filesystem::path& path);

// A DOS device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an extension or trailing spaces before
// it): opening such a name reaches the device, not a file.
[[nodiscard]] bool is_reserved_device_name(std::wstring_view component);
// Whether any component of the path is a reserved device name.
[[nodiscard]] bool has_reserved_component(const std::filesystem::path& path);

}  // namespace quillmere::platform
