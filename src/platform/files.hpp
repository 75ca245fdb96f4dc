// Files and folders without following links.
//
// Every path the launcher takes from stored or downloaded data is probed and opened here, never through a
// plain `std::ifstream` or `std::filesystem::remove_all`: a symbolic link, a FIFO, a socket or a device where
// a file or a folder is expected must be refused, not followed (a link could steer a delete or a write out of
// its folder) and not opened for reading (a FIFO would block the caller forever). Every descriptor is
// close-on-exec, so a started game inherits none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace quillmere::platform {

enum class FileType : std::uint8_t {
  missing,    // nothing there (also when a component on the way is a file)
  directory,  // a real folder, not a link to one
  regular,    // a real file, not a link to one
  symlink,
  other,  // FIFO, socket, character or block device
};

struct FileInfo {
  FileType type = FileType::missing;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970-01-01 UTC
  std::uint32_t mode = 0;        // permission bits
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
};

// The path's own metadata; a link is reported as a link, never as its target. A path that does not exist
// (ENOENT, or ENOTDIR because a component on the way is a file) is `missing`, not an error.
[[nodiscard]] std::expected<FileInfo, std::error_code> probe(const std::filesystem::path& path);
// The metadata of an open descriptor.
[[nodiscard]] std::expected<FileInfo, std::error_code> probe(const UniqueFd& fd);

// Why a path could not be opened.
enum class FileProblem : std::uint8_t {
  system,     // the system call failed (see `code`)
  not_found,  // nothing at the path
  directory,  // a folder where a file was expected
  not_plain,  // a link, FIFO, socket or device where a plain file or folder was expected
  exists,     // `create_new` found something at the path
};

struct FileError {
  FileProblem problem = FileProblem::system;
  std::error_code code;
};

template <class T>
using FileResult = std::expected<T, FileError>;

enum class OpenMode : std::uint8_t {
  read,            // an existing plain file, read-only
  read_write,      // an existing plain file, read and write, never truncated
  append,          // an existing plain file, writes go to its end
  create_new,      // a new file, write-only; fails with `exists` when anything is at the path
  open_or_create,  // read and write, created when missing, never truncated
  truncate,        // write-only, created when missing, emptied when present
};

// Opens a plain file. The final component is never followed (`not_plain` for a link) and a FIFO or device
// is refused without blocking. `permissions` applies to a file this call creates.
[[nodiscard]] FileResult<UniqueFd> open_file(const std::filesystem::path& path, OpenMode mode,
                                             std::uint32_t permissions = 0644);
// The same relative to an open folder; `name` is a single component.
[[nodiscard]] FileResult<UniqueFd> open_file_at(const UniqueFd& folder, std::string_view name, OpenMode mode,
                                                std::uint32_t permissions = 0644);
// Opens a real folder (not a link to one) for the *_at calls and for syncing.
[[nodiscard]] FileResult<UniqueFd> open_directory(const std::filesystem::path& path);
// The same relative to an open folder; `name` is a single component. A link, FIFO, socket or device there
// is `not_plain`; a plain file is `system` (ENOTDIR).
[[nodiscard]] FileResult<UniqueFd> open_directory_at(const UniqueFd& folder, std::string_view name);

// Reads up to buffer.size() bytes; 0 at the end of the file. Interrupted calls are retried.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_some(const UniqueFd& fd,
                                                                    std::span<std::byte> buffer);
// The same into two parts, `first` filled before `second`: one call on Linux (readv). On Windows a read goes
// into `first`, or into `second` when `first` is empty, so a read that would reach past `first` stops at its
// end.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_some(const UniqueFd& fd,
                                                                    std::span<std::byte> first,
                                                                    std::span<std::byte> second);
// What that read takes without waiting for bytes to arrive, from a pipe: none when the pipe holds nothing
// (or the system cannot tell without waiting), 0 at the end of the stream. RWF_NOWAIT on Linux; on Windows
// a read of what PeekNamedPipe counts, into the parts as above.
[[nodiscard]] std::expected<std::optional<std::size_t>, std::error_code> read_ready(
    const UniqueFd& fd, std::span<std::byte> first, std::span<std::byte> second);
[[nodiscard]] std::expected<std::size_t, std::error_code> read_at(const UniqueFd& fd,
                                                                  std::span<std::byte> buffer,
                                                                  std::uint64_t offset);
[[nodiscard]] std::expected<void, std::error_code> write_all(const UniqueFd& fd,
                                                             std::span<const std::byte> bytes);
[[nodiscard]] std::expected<void, std::error_code> write_all(const UniqueFd& fd, std::string_view text);
// Reads the whole file from its current position, failing with EFBIG once more than `limit` bytes came.
[[nodiscard]] std::expected<std::string, std::error_code> read_to_end(const UniqueFd& fd,
                                                                      std::uint64_t limit);
[[nodiscard]] std::expected<void, std::error_code> truncate_file(const UniqueFd& fd, std::uint64_t size);

// Makes the file's data and metadata durable.
[[nodiscard]] std::expected<void, std::error_code> sync(const UniqueFd& fd);
// Makes the entries of a folder (creations, renames, deletions in it) durable.
[[nodiscard]] std::expected<void, std::error_code> sync_directory(const std::filesystem::path& path);

// Renames within one file system, replacing a file at `to` (a link at `to` is replaced, not followed).
[[nodiscard]] std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                                  const std::filesystem::path& to);
[[nodiscard]] std::expected<void, std::error_code> rename_replace_at(const UniqueFd& folder,
                                                                     std::string_view from,
                                                                     std::string_view to);
// Renames, failing with EEXIST when anything is at `to` (a plain rename would silently replace an empty
// folder there). Used for folders.
[[nodiscard]] std::expected<void, std::error_code> rename_noreplace(const std::filesystem::path& from,
                                                                    const std::filesystem::path& to);

// Removes one file or link (never a folder, never a link's target).
[[nodiscard]] std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::error_code> remove_file_at(const UniqueFd& folder,
                                                                  std::string_view name);
// Removes an empty folder.
[[nodiscard]] std::expected<void, std::error_code> remove_empty_directory(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::error_code> remove_empty_directory_at(const UniqueFd& folder,
                                                                             std::string_view name);
// Removes a folder with everything in it, working through descriptors: a link inside is removed as a link
// and its target is never entered. A link or file at `path` itself is removed as such. A missing path is
// success. Answers whether anything was removed.
[[nodiscard]] std::expected<bool, std::error_code> remove_tree(const std::filesystem::path& path);

// Creates one folder; EEXIST when something is at the path.
[[nodiscard]] std::expected<void, std::error_code> create_directory(const std::filesystem::path& path,
                                                                    std::uint32_t permissions = 0755);
[[nodiscard]] std::expected<void, std::error_code> create_directory_at(const UniqueFd& folder,
                                                                       std::string_view name,
                                                                       std::uint32_t permissions = 0755);
// Creates the folder and any missing parents; an existing folder is success.
[[nodiscard]] std::expected<void, std::error_code> create_directories(const std::filesystem::path& path);

struct DirectoryEntry {
  std::string name;
  FileType type = FileType::missing;  // the entry's own type, links not followed
};
// The entries of a real folder (not "." and ".."), in no particular order.
[[nodiscard]] FileResult<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& path);

// ENOENT or ENOTDIR: the path does not exist.
[[nodiscard]] bool is_not_found(const std::error_code& code);

}  // namespace quillmere::platform
