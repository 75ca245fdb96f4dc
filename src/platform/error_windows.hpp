// Windows error values as the error codes the platform layers answer. The errors that callers test for by
// their portable condition (a name that exists, nothing at a path, a full disk ...) become generic errno
// codes, so `code == std::errc::file_exists` holds on both systems; every other error keeps its Windows
// value. Windows only.
#pragma once

#include <windows.h>

#include <cerrno>
#include <system_error>

namespace quillmere::platform {

[[nodiscard]] inline std::error_code win_error(DWORD error) {
  const auto generic = [](int e) { return std::error_code(e, std::generic_category()); };
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return generic(ENOENT);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return generic(EEXIST);
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return generic(EACCES);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return generic(EBUSY);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return generic(ENOSPC);
    case ERROR_DIR_NOT_EMPTY:
      return generic(ENOTEMPTY);
    case ERROR_DIRECTORY:
      return generic(ENOTDIR);
    case ERROR_WRITE_PROTECT:
      return generic(EROFS);
    case ERROR_FILENAME_EXCED_RANGE:
      return generic(ENAMETOOLONG);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return generic(EINVAL);
    case ERROR_NOT_SAME_DEVICE:
      return generic(EXDEV);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

[[nodiscard]] inline std::error_code last_win_error() {
  return win_error(::GetLastError());
}

}  // namespace quillmere::platform
