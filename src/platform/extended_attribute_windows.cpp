#include <windows.h>

#include "platform/error_windows.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/files.hpp"
#include "platform/files_windows.hpp"
#include "platform/handle_windows.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform {
namespace {

// Windows keeps the mark in an alternate data stream of the file; the "user." namespace of the Linux name is
// not part of the stream's name ("user.Zone.Identifier" is the stream "Zone.Identifier").
std::expected<std::filesystem::path, std::error_code> stream_path(const UniqueFd& fd, std::string_view name) {
  if (name.starts_with("user.")) name.remove_prefix(5);
  if (name.empty() || name.find_first_of(":/\\") != std::string_view::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // The file the handle holds, wherever its path points now.
  auto file = final_path_of(handle_of(fd));
  if (!file) return std::unexpected(file.error());
  return std::filesystem::path(file->native() + L":" + to_wide(name));
}

// Whether the file's volume keeps named streams. FAT and exFAT do not, nor does Wine's mapping onto a Unix
// file system (which would take the colon name for an ordinary file beside this one).
std::expected<bool, std::error_code> has_named_streams(const UniqueFd& fd) {
  DWORD features = 0;
  if (!::GetVolumeInformationByHandleW(handle_of(fd), nullptr, 0, nullptr, nullptr, &features, nullptr, 0))
    return std::unexpected(last_win_error());
  return (features & FILE_NAMED_STREAMS) != 0;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::expected<void, std::error_code> set_attribute(const UniqueFd& fd, std::string_view name,
                                                   std::string_view value) {
  auto path = stream_path(fd, name);
  if (!path) return std::unexpected(path.error());
  // A volume without streams cannot carry the mark, as the system's own copy to such a volume drops it.
  auto streams = has_named_streams(fd);
  if (!streams) return std::unexpected(streams.error());
  if (!*streams) return {};
  UniqueFd stream(fd_of(::CreateFileW(path->c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!stream) return std::unexpected(last_win_error());
  if (auto written = write_all(stream, value); !written) return written;
  return {};
}

std::expected<std::string, std::error_code> get_attribute(const UniqueFd& fd, std::string_view name) {
  auto path = stream_path(fd, name);
  if (!path) return std::unexpected(path.error());
  const std::error_code none(ENODATA, std::generic_category());
  auto streams = has_named_streams(fd);
  if (!streams) return std::unexpected(streams.error());
  if (!*streams) return std::unexpected(none);
  UniqueFd stream(fd_of(::CreateFileW(path->c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!stream) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::unexpected(none);
    return std::unexpected(win_error(error));
  }
  // A mark is a few dozen bytes; anything near this size is not one.
  return read_to_end(stream, 1 << 20);
}

}  // namespace quillmere::platform
