/*
 * Lists a folder through a readdir stream built on the descriptor from `open_directory`. `open`
 * puts the stream in a heap state that the reader owns, `next` pulls entries from it, and
 * destroying the reader closes it. A move leaves the source without a state, and `next` does not
 * check for one, so a moved-from reader may be destroyed or assigned to but not read.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/directory_reader.hpp"

namespace quillmere::platform {
namespace {

FileType type_of_dirent(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileType::regular;
    case DT_DIR:
      return FileType::directory;
    case DT_LNK:
      return FileType::symlink;
    case DT_UNKNOWN:
      // `missing` is the signal that makes `next` probe the entry.
      return FileType::missing;
    default:
      return FileType::other;
  }
}

FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

}  // namespace

struct DirectoryReader::Stream {
  DIR* dir = nullptr;
  ~Stream() {
    if (dir != nullptr) ::closedir(dir);
  }
};

FileResult<DirectoryReader> DirectoryReader::open(const std::filesystem::path& path) {
  auto folder = open_directory(path);
  if (!folder) return std::unexpected(folder.error());
  // On success the stream owns the descriptor and closedir closes it, so the UniqueFd must let go
  // first. When fdopendir fails the descriptor is still ours to close.
  const int fd = folder->release();
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // Saved before the close, which may overwrite errno.
    const std::error_code code(errno, std::system_category());
    ::close(fd);
    return std::unexpected(FileError{FileProblem::system, code});
  }
  return DirectoryReader(new Stream{stream});
}

DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
  if (this != &other) {
    delete stream_;
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

DirectoryReader::~DirectoryReader() {
  delete stream_;
}

std::expected<std::optional<DirectoryReader::Entry>, std::error_code> DirectoryReader::next() {
  for (;;) {
    // readdir returns null both at the end and on failure; errno tells them apart only if it was
    // cleared first.
    errno = 0;
    const dirent* entry = ::readdir(stream_->dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(std::error_code(errno, std::system_category()));
      return std::optional<Entry>();
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    FileType type = type_of_dirent(entry->d_type);
    if (type == FileType::missing) {
      // If this probe fails too, for instance because the entry was just deleted, the entry is
      // still returned, with type `missing`.
      struct stat st {};
      if (::fstatat(::dirfd(stream_->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = type_of_mode(st.st_mode);
    }
    return std::optional<Entry>(Entry{name, type});
  }
}

}  // namespace quillmere::platform
