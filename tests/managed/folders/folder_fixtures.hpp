// Game folders built at test time: files of exact sizes are sparse (truncated to length), so even the
// fingerprint's 224 GB of archives cost no disk, and the executable is a copy of a real program of this
// machine.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../../platform/scratch.hpp"
#include "catalog/bootstrap.hpp"

namespace quillmere::testing {

// A file of exactly `size` bytes (holes, no data), with its folders.
inline void make_sized_file(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
#ifdef _WIN32
  // NTFS leaves a file dense unless it is marked sparse before it grows.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(file);
#endif
  std::filesystem::resize_file(path, size);
}

// This test program's own file.
inline std::filesystem::path this_program() {
#ifdef _WIN32
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self;
#else
  return std::filesystem::canonical("/proc/self/exe");
#endif
}

// A runnable program of this machine, grown (sparsely) to `size` bytes when that is larger than the copy.
inline void make_executable(const std::filesystem::path& path, std::uint64_t size = 0) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(this_program(), path, std::filesystem::copy_options::overwrite_existing);
  if (size != 0) std::filesystem::resize_file(path, size);
}

inline catalog::GameBase game_base(std::string primary, std::vector<catalog::RequiredFile> required) {
  return catalog::GameBase{"Game", std::move(primary), std::move(required)};
}

}  // namespace quillmere::testing

namespace quillmere::testing {

// A tmpfs mounted for the life of the object where the test may mount one (as root); `mounted()` tells.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::filesystem::path& at, std::string_view size = "256m") : at_(at) {
    std::filesystem::create_directories(at);
#ifndef _WIN32
    const std::string command =
        "mount -t tmpfs -o size=" + std::string(size) + " quillmere-test '" + at.string() + "' 2>/dev/null";
    mounted_ = ::geteuid() == 0 && std::system(command.c_str()) == 0;
#else
    (void)size;  // no mounts on Windows: the tests that need one say so and skip
#endif
  }
  ~TmpfsMount() {
    if (mounted_) (void)std::system(("umount -l '" + at_.string() + "'").c_str());
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  [[nodiscard]] bool mounted() const {
    return mounted_;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// The drive text of a folder, as the drive list gives it: the path with one trailing '/'.
inline std::string drive_text(const std::filesystem::path& folder) {
  std::string text = folder.string();
  if (!text.ends_with('/')) text.push_back('/');
  return text;
}

}  // namespace quillmere::testing
