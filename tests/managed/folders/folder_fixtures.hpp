// Game folders built at test time: files of exact sizes are sparse (truncated to length), so even the
// fingerprint's 224 GB of archives cost no disk, and the executable is a copy of a real program of this
// machine.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
  ::close(fd);
}

// A runnable program of this machine, grown (sparsely) to `size` bytes when that is larger than the copy.
inline void make_executable(const std::filesystem::path& path, std::uint64_t size = 0) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file("/proc/self/exe", path, std::filesystem::copy_options::overwrite_existing);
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
    const std::string command =
        "mount -t tmpfs -o size=" + std::string(size) + " quillmere-test '" + at.string() + "' 2>/dev/null";
    mounted_ = ::geteuid() == 0 && std::system(command.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) (void)std::system(("umount -l '" + at_.string() + "'").c_str());
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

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
