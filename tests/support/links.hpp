// Links for the file tests: one call that makes a link on each system (a symbolic link on Linux, the same
// reparse point on Windows), and whether this system's file calls see the links it makes.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "wine.hpp"

namespace quillmere::testing {

// Why a test left out its link cases.
inline constexpr const char* no_links =
    "wine makes no links its file calls see (CreateSymbolicLinkW answers success and makes nothing, a "
    "junction's FSCTL_SET_REPARSE_POINT is not supported, a Unix link in its drive is followed when opened); "
    "the link cases run on Linux and on Windows";

inline void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  // The standard library's mingw build makes no links; the system's symbolic link is the same reparse point.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (std::filesystem::is_directory(link.parent_path() / target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  ASSERT_TRUE(::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) << link;
#else
  std::filesystem::create_symlink(target, link);
#endif
}

#ifdef _WIN32
namespace detail {

// Makes a folder link in a folder of its own and asks whether opening the link itself shows a reparse point.
inline bool made_link_is_seen() {
  std::random_device seed;
  const auto folder =
      std::filesystem::temp_directory_path() / ("quillmere-link-check-" + std::to_string(seed()));
  std::error_code ec;
  if (!std::filesystem::create_directory(folder, ec)) return false;
  std::filesystem::create_directory(folder / "target", ec);
  bool seen = false;
  if (::CreateSymbolicLinkW((folder / "link").c_str(), (folder / "target").c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    HANDLE h = ::CreateFileW((folder / "link").c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      FILE_BASIC_INFO basic{};
      seen = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
             (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      ::CloseHandle(h);
    }
    ::RemoveDirectoryW((folder / "link").c_str());
  }
  std::filesystem::remove_all(folder, ec);
  return seen;
}

}  // namespace detail
#endif

// Whether the links `make_link` makes are links to this system's file calls. Always on Linux and on Windows
// (where a failure to make one fails the test); under wine only once it makes real reparse points.
inline bool links_supported() {
#ifdef _WIN32
  static const bool supported = !running_under_wine() || detail::made_link_is_seen();
  return supported;
#else
  return true;
#endif
}

}  // namespace quillmere::testing
