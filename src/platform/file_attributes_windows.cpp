/*
 * Merges the requested bits into the attributes read from the path and writes the result back only
 * if it differs.
 */
#include <windows.h>

#include "platform/error_windows.hpp"
#include "platform/file_attributes.hpp"
#include "platform/path_windows.hpp"

namespace quillmere::platform {

std::expected<void, std::error_code> add_file_attributes(const std::filesystem::path& path,
                                                         std::uint32_t attributes) {
  const std::wstring target = win32_path(path);
  const DWORD current = ::GetFileAttributesW(target.c_str());
  if (current == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_win_error());
  // FILE_ATTRIBUTE_NORMAL is valid only alone, and the directory bit cannot be set; both are dropped.
  const DWORD wanted = (current | attributes) & ~(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_DIRECTORY);
  // The directory bit is masked here because `wanted` has lost it. A read-only folder (0x11) asked
  // for read-only (0x1) compares 0x1 with 0x1, and nothing is written.
  if (wanted == (current & ~FILE_ATTRIBUTE_DIRECTORY)) return {};
  // An empty set is written as FILE_ATTRIBUTE_NORMAL, the Windows value for a file without other
  // attributes.
  if (!::SetFileAttributesW(target.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted))
    return std::unexpected(last_win_error());
  return {};
}

}  // namespace quillmere::platform
