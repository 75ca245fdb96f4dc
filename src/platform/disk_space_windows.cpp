#include <windows.h>

#include "platform/disk_space.hpp"
#include "platform/error_windows.hpp"
#include "platform/path_windows.hpp"

namespace quillmere::platform {

std::expected<std::uint64_t, std::error_code> available_space(const std::filesystem::path& path) {
  // The caller's share: quotas and space reserved for others are already taken off.
  ULARGE_INTEGER available{};
  std::wstring target = win32_path(path);
  // The call wants a folder; a file's space is its folder's.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    target = win32_path(path.parent_path());
  if (!target.ends_with(L'\\')) target.push_back(L'\\');
  if (!::GetDiskFreeSpaceExW(target.c_str(), &available, nullptr, nullptr))
    return std::unexpected(last_win_error());
  return available.QuadPart;
}

}  // namespace quillmere::platform
