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

}  // namespace

std::expected<void, std::error_code> set_attribute(const UniqueFd& fd, std::string_view name,
                                                   std::string_view value) {
  auto path = stream_path(fd, name);
  if (!path) return std::unexpected(path.error());
  UniqueFd stream(fd_of(::CreateFileW(path->c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!stream) return std::unexpected(last_win_error());
  if (auto written = write_all(stream, value); !written) return written;
  return {};
}

std::expected<std::string, std::error_code> get_attribute(const UniqueFd& fd, std::string_view name) {
  auto path = stream_path(fd, name);
  if (!path) return std::unexpected(path.error());
  UniqueFd stream(
      fd_of(::CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!stream) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
      return std::unexpected(std::error_code(ENODATA, std::generic_category()));
    return std::unexpected(win_error(error));
  }
  // A mark is a few dozen bytes; anything near this size is not one.
  return read_to_end(stream, 1 << 20);
}

}  // namespace quillmere::platform
