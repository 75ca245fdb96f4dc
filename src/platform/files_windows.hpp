// What the Windows forms of the file layers share. Windows only.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <system_error>

namespace quillmere::platform {

// Where the open file or folder really is ("\\?\C:\..."), wherever its path pointed when it was opened; the
// "_at" calls and the tree walks name children through it.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> final_path_of(HANDLE handle);

}  // namespace quillmere::platform
