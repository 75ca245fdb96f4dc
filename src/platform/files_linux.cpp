/*
 * Wraps Linux file system calls so that failures come back as std::expected values instead of
 * exceptions or a bare errno. Opening a file runs in two stages: a guarded open that neither
 * follows a final link nor waits on a FIFO, then a check on the descriptor itself that it is a
 * plain file. Functions taking a folder descriptor and a name resolve that name against the open
 * folder, so renaming the folder meanwhile does not redirect them. Errors travel through errno, so
 * each must be captured before another call can overwrite it. Tree removal and listing hand their
 * descriptor to a directory stream, which then closes it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.hpp"

namespace quillmere::platform {
namespace {

// Reads errno at the moment of the call, so it has to run straight after the failing call, before
// any clean-up such as a close.
std::error_code last_error() {
  return {errno, std::system_category()};
}

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.type = type_of(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become 2,000,000,005.
  info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Keeps the permission, set-id and sticky bits and drops the file type bits: 0100644 becomes
  // 0644.
  info.mode = st.st_mode & 07777;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.links = st.st_nlink;
  return info;
}

int flags_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::read:
      return O_RDONLY;
    case OpenMode::read_write:
      return O_RDWR;
    case OpenMode::append:
      return O_WRONLY | O_APPEND;
    case OpenMode::create_new:
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::open_or_create:
      return O_RDWR | O_CREAT;
    case OpenMode::truncate:
      // O_TRUNC is left out on purpose: finish_open empties the file after checking what was
      // opened.
      return O_WRONLY | O_CREAT;
  }
  return O_RDONLY;
}

// Sorts an errno from open into the problem callers act on, and keeps the original code beside it.
// ENOTDIR counts as not found because a parent that is a file cannot contain the name.
FileError error_of_open(int err, OpenMode mode) {
  const std::error_code code(err, std::system_category());
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return {FileProblem::not_found, code};
    case ELOOP:
      return {FileProblem::not_plain, code};  // O_NOFOLLOW met a link
    case EISDIR:
      return {FileProblem::directory, code};
    case ENXIO:
      return {FileProblem::not_plain, code};  // a FIFO without a reader, a socket
    case EEXIST:
      // Only create_new asks for exclusive creation, so only there does EEXIST mean that the file
      // was already present.
      return {mode == OpenMode::create_new ? FileProblem::exists : FileProblem::system, code};
    default:
      return {FileProblem::system, code};
  }
}

// Second stage of every file open here. It takes the raw result of open or openat, so errno must
// still be the one that call left. The checks use fstat on the descriptor rather than the path, so
// a name swapped after the open cannot change the answer.
FileResult<UniqueFd> finish_open(int fd, OpenMode mode) {
  if (fd < 0) return std::unexpected(error_of_open(errno, mode));
  // Ownership starts here, so the early returns below need no close of their own.
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(FileError{FileProblem::system, last_error()});
  // A read-only open of a folder succeeds on Linux, so EISDIR alone would not catch it. The error
  // code is empty because no system call failed.
  if (S_ISDIR(st.st_mode)) return std::unexpected(FileError{FileProblem::directory, {}});
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{FileProblem::not_plain, {}});
  // O_NONBLOCK only guarded the open against a FIFO; plain files are read and written normally.
  const int fl = ::fcntl(fd, F_GETFL);
  // Clears just the one flag and writes the others back, so the O_APPEND of append mode survives.
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return std::unexpected(FileError{FileProblem::system, last_error()});
  }
  // Truncate only once the target is known to be a plain file, never a FIFO or device opened on the way.
  if (mode == OpenMode::truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    return std::unexpected(FileError{FileProblem::system, last_error()});
  }
  return owned;
}

// Added to every file open. O_NOFOLLOW refuses a link as the last path component only; links in
// parent folders are still followed. O_NONBLOCK keeps the open of a FIFO from waiting for its
// other end, and O_CLOEXEC keeps the descriptor out of programs started by exec.
constexpr int open_guard = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

// Matches system-category codes only; ENOENT under the generic category gives false.
bool is_not_found(const std::error_code& code) {
  return code.category() == std::system_category() && (code.value() == ENOENT || code.value() == ENOTDIR);
}

// Describes the name itself, so a link is reported as a link even when its target is gone. An
// absent name is a successful result, not an error: callers here recognise it by FileType::missing
// in a default FileInfo.
std::expected<FileInfo, std::error_code> probe(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return std::unexpected(last_error());
  }
  return info_of(st);
}

std::expected<FileInfo, std::error_code> probe(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

// The permissions matter only when the open creates the file, and the process umask still removes
// bits from them.
FileResult<UniqueFd> open_file(const std::filesystem::path& path, OpenMode mode, std::uint32_t permissions) {
  return finish_open(::open(path.c_str(), flags_of(mode) | open_guard, static_cast<mode_t>(permissions)),
                     mode);
}

FileResult<UniqueFd> open_file_at(const UniqueFd& folder, std::string_view name, OpenMode mode,
                                  std::uint32_t permissions) {
  // A string_view need not end in a zero byte, which the system call requires, hence the copy.
  const std::string n(name);
  return finish_open(
      ::openat(folder.get(), n.c_str(), flags_of(mode) | open_guard, static_cast<mode_t>(permissions)), mode);
}

FileResult<UniqueFd> open_directory(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since the probe below makes a system call that may change errno.
    const int err = errno;
    const std::error_code code(err, std::system_category());
    if (err == ENOENT) return std::unexpected(FileError{FileProblem::not_found, code});
    if (err == ELOOP || err == ENOTDIR) {
      // ENOTDIR is also what a missing parent inside a file gives; tell the two apart by the path itself.
      auto info = probe(path);
      // For "a/file/x", where "file" is a plain file, the probe also meets ENOTDIR and reports
      // missing, so the answer is not_found. If the path itself is a file or link, the probe finds
      // it and the answer is not_plain.
      if (info && info->type == FileType::missing)
        return std::unexpected(FileError{FileProblem::not_found, code});
      return std::unexpected(FileError{FileProblem::not_plain, code});
    }
    return std::unexpected(FileError{FileProblem::system, code});
  }
  return UniqueFd(fd);
}

FileResult<UniqueFd> open_directory_at(const UniqueFd& folder, std::string_view name) {
  const std::string n(name);
  const int fd = ::openat(folder.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const std::error_code code(err, std::system_category());
    if (err == ENOENT) return std::unexpected(FileError{FileProblem::not_found, code});
    if (err == ELOOP || err == ENOTDIR) {
      // With O_DIRECTORY a link answers ENOTDIR like a file does; only its own type tells them apart.
      struct stat st {};
      // A plain file falls through to the system problem below; a link, another special file or a
      // name that can no longer be examined is not_plain.
      if (::fstatat(folder.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(FileError{FileProblem::not_plain, code});
    }
    return std::unexpected(FileError{FileProblem::system, code});
  }
  return UniqueFd(fd);
}

// Makes one successful read, which may return fewer bytes than asked. For a buffer that is not
// empty, 0 means the end of the input.
std::expected<std::size_t, std::error_code> read_some(const UniqueFd& fd, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

namespace {

// One read into the parts that are not empty, `first` filled before `second`, with preadv2's `flags`;
// interrupted calls are retried. The byte count, or -1 with errno set.
ssize_t read_parts(const UniqueFd& fd, std::span<std::byte> first, std::span<std::byte> second, int flags) {
  iovec parts[2];
  int count = 0;
  // Empty parts are left out: with an empty `first` and 4096 bytes in `second`, the only entry is
  // `second` and count is 1.
  for (const auto part : {first, second})
    if (!part.empty()) parts[count++] = {part.data(), part.size()};
  for (;;) {
    // Offset -1 makes preadv2 use and advance the current file position, just as readv does, so
    // both branches consume input alike. Without flags the plain readv suffices.
    const ssize_t n =
        flags == 0 ? ::readv(fd.get(), parts, count) : ::preadv2(fd.get(), parts, count, -1, flags);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

// The count covers both parts together: with parts of 10 and 20 bytes, a result of 14 means
// `first` is full and `second` holds 4.
std::expected<std::size_t, std::error_code> read_some(const UniqueFd& fd, std::span<std::byte> first,
                                                      std::span<std::byte> second) {
  const ssize_t n = read_parts(fd, first, second, 0);
  if (n < 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(n);
}

// Has three outcomes to keep apart: a count (0 at the end of the input), nullopt when the data
// cannot be had without waiting, and an error. After nullopt a caller that needs the bytes has to
// wait or use read_some.
std::expected<std::optional<std::size_t>, std::error_code> read_ready(const UniqueFd& fd,
                                                                      std::span<std::byte> first,
                                                                      std::span<std::byte> second) {
  const ssize_t n = read_parts(fd, first, second, RWF_NOWAIT);
  if (n >= 0) return static_cast<std::size_t>(n);
  // Nothing there yet, or a kernel or file that cannot read without waiting.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EOPNOTSUPP || errno == EINVAL) return std::nullopt;
  return std::unexpected(last_error());
}

// Fills the buffer from a fixed offset and leaves the descriptor's own position alone. The result
// is short only when the file ends first: 100 bytes asked at offset 50 of a 120-byte file give 70.
// An error discards the count of what was already read.
std::expected<std::size_t, std::error_code> read_at(const UniqueFd& fd, std::span<std::byte> buffer,
                                                    std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        ::pread(fd.get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Continues after short writes until all bytes are handed over. On an error some bytes may already
// be in the file, and the caller is not told how many.
std::expected<void, std::error_code> write_all(const UniqueFd& fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> write_all(const UniqueFd& fd, std::string_view text) {
  return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

// Reads from the current position, not from the start of the file, and returns either the whole
// rest or an error, never a cut-off text.
std::expected<std::string, std::error_code> read_to_end(const UniqueFd& fd, std::uint64_t limit) {
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = read_some(fd, std::as_writable_bytes(std::span(buffer)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // Exactly `limit` bytes are allowed: with a limit of 100, reads of 60 and 40 pass, and one
    // more byte gives EFBIG.
    if (out.size() + *n > limit) return std::unexpected(std::error_code(EFBIG, std::system_category()));
    out.append(buffer, *n);
  }
}

// Works in both directions: a larger size extends the file with zero bytes. The descriptor's
// position does not move.
std::expected<void, std::error_code> truncate_file(const UniqueFd& fd, std::uint64_t size) {
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> sync(const UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

// Flushes the folder's entries. Syncing a file does not by itself make its name durable, so a
// creation or rename needs this on the containing folder as well.
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  UniqueFd owned(fd);
  if (::fsync(fd) != 0) return std::unexpected(last_error());
  return {};
}

// Replaces an existing target in one step, so others see either the old file or the new one. Both
// paths must be on the same file system, otherwise the rename fails with EXDEV.
std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> rename_replace_at(const UniqueFd& folder, std::string_view from,
                                                       std::string_view to) {
  const std::string f(from), t(to);
  if (::renameat(folder.get(), f.c_str(), folder.get(), t.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> rename_noreplace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two codes lead to the fallback; others, such as EEXIST for a taken target, are
  // final.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // A file system without RENAME_NOREPLACE: check, then rename. Only a racing creator can slip in between,
  // and the store's folders are changed only under its locks.
  auto info = probe(to);
  if (!info) return std::unexpected(info.error());
  // The probe does not follow links, so even a dangling link counts as a taken name.
  if (info->type != FileType::missing)
    return std::unexpected(std::error_code(EEXIST, std::system_category()));
  return rename_replace(from, to);
}

// Removes a link itself, not its target. A missing name is an error here, which callers can
// recognise with is_not_found.
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_file_at(const UniqueFd& folder, std::string_view name) {
  const std::string n(name);
  if (::unlinkat(folder.get(), n.c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_empty_directory(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_empty_directory_at(const UniqueFd& folder,
                                                               std::string_view name) {
  const std::string n(name);
  // AT_REMOVEDIR makes unlinkat behave like rmdir, so a folder with entries is refused.
  if (::unlinkat(folder.get(), n.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
  return {};
}

namespace {

// Empties the folder open as `dir` (which this call owns), depth first.
std::expected<void, std::error_code> empty_directory(int dir) {
  // On success the stream takes over `dir`: the number stays usable for the calls below until
  // closedir closes it. On failure it is still ours to close.
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    const auto err = last_error();
    ::close(dir);
    return std::unexpected(err);
  }
  std::expected<void, std::error_code> result;
  // Entries are collected first: removing while reading a directory stream may skip entries.
  std::vector<std::pair<std::string, bool>> entries;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = ::readdir(stream)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = false;
    if (e->d_type == DT_DIR) {
      is_dir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      // If this fails, the entry is treated as a file and the later unlink decides: a vanished
      // name is ignored, other failures are reported.
      if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) is_dir = S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(name), is_dir);
    errno = 0;
  }
  if (errno != 0) result = std::unexpected(last_error());
  for (const auto& [name, is_dir] : entries) {
    if (!result) break;
    if (is_dir) {
      // Should the folder have been swapped for a link since the listing, O_NOFOLLOW makes this
      // fail instead of emptying the link's target.
      const int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (errno == ENOENT) continue;
        result = std::unexpected(last_error());
        break;
      }
      // The child descriptor is closed by this call whether it succeeds or not. Each level keeps
      // its own stream open meanwhile, so a deep tree uses one descriptor per level.
      if (auto r = empty_directory(child); !r) {
        result = r;
        break;
      }
      // ENOENT is accepted because someone else removing the entry leads to the same result.
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        result = std::unexpected(last_error());
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      result = std::unexpected(last_error());
    }
  }
  ::closedir(stream);
  return result;
}

}  // namespace

// Returns false when nothing was there and true otherwise, even if the last step finds the name
// already gone. A link is unlinked without touching its target. After an error the tree may be
// partly removed.
std::expected<bool, std::error_code> remove_tree(const std::filesystem::path& path) {
  auto info = probe(path);
  if (!info) return std::unexpected(info.error());
  if (info->type == FileType::missing) return false;
  if (info->type != FileType::directory) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    return true;
  }
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return std::unexpected(last_error());
  if (auto r = empty_directory(dir); !r) return std::unexpected(r.error());
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return true;
}

// An existing name is reported as EEXIST, and the umask applies to the permissions.
std::expected<void, std::error_code> create_directory(const std::filesystem::path& path,
                                                      std::uint32_t permissions) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> create_directory_at(const UniqueFd& folder, std::string_view name,
                                                         std::uint32_t permissions) {
  const std::string n(name);
  if (::mkdirat(folder.get(), n.c_str(), static_cast<mode_t>(permissions)) != 0)
    return std::unexpected(last_error());
  return {};
}

// Folders that already exist along the path are not an error, unlike in create_directory.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

// Lists names with their own types, links not followed, in whatever order the file system returns
// them. One failing entry fails the whole listing, except an entry that vanished meanwhile.
FileResult<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& path) {
  auto dir = open_directory(path);
  if (!dir) return std::unexpected(dir.error());
  // Given up by the UniqueFd because the stream will close it; keeping both owners would close it
  // twice.
  const int fd = dir->release();
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const auto err = last_error();
    ::close(fd);
    return std::unexpected(FileError{FileProblem::system, err});
  }
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (dirent* e = ::readdir(stream)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        // Without this reset, a vanished last entry would leave ENOENT behind and look like a
        // readdir failure after the loop.
        errno = 0;
        continue;  // removed while we listed
      }
      const auto err = last_error();
      ::closedir(stream);
      return std::unexpected(FileError{FileProblem::system, err});
    }
    entries.push_back({std::string(name), type_of(st.st_mode)});
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  const int err = errno;
  ::closedir(stream);
  if (err != 0) return std::unexpected(FileError{FileProblem::system, {err, std::system_category()}});
  return entries;
}

}  // namespace quillmere::platform
