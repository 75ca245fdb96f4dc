// Fixtures for the Windows file tests beyond the shared scratch folder: reparse points (a junction, which any
// user may create), and a second handle that keeps a file from being renamed or deleted.
#pragma once

#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../scratch.hpp"

namespace quillmere::testing {

// Makes `link` (which must not exist) a junction to the folder `target`. False when the file system has no
// reparse points.
inline bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  // The mount-point form of the reparse data: tag, sizes, then both names with their terminators.
  std::string buffer(16 * 1024, '\0');
  auto* p = reinterpret_cast<unsigned char*>(buffer.data());
  const auto put16 = [&](std::size_t at, std::size_t v) {
    p[at] = static_cast<unsigned char>(v & 0xff);
    p[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  const std::size_t sub_bytes = substitute.size() * 2, print_bytes = print.size() * 2;
  const std::size_t path_buffer = sub_bytes + 2 + print_bytes + 2;
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(p, &tag, 4);
  put16(4, 8 + path_buffer);  // data length: the four name fields and the names
  put16(8, 0);                // substitute name offset
  put16(10, sub_bytes);
  put16(12, sub_bytes + 2);  // print name offset
  put16(14, print_bytes);
  std::memcpy(p + 16, substitute.data(), sub_bytes);
  std::memcpy(p + 16 + sub_bytes + 2, print.data(), print_bytes);
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, p, static_cast<DWORD>(16 + path_buffer),
                                    nullptr, 0, &returned, nullptr);
  ::CloseHandle(h);
  if (!ok) ::RemoveDirectoryW(link.c_str());
  return ok != FALSE;
}

// Holds the file open the way another program might: reading, but sharing neither writing nor deletion.
class Holder {
 public:
  explicit Holder(const std::filesystem::path& path)
      : h_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  [[nodiscard]] bool holding() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

}  // namespace quillmere::testing
