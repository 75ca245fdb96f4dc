#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/error_windows.hpp"
#include "platform/files.hpp"
#include "platform/files_windows.hpp"
#include "platform/handle_windows.hpp"
#include "platform/path_windows.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform {
namespace {

// Other handles may read, write, rename and delete a file we hold open: the atomic replace renames a
// temporary file before closing it, and a lock file is never kept from its folder's clean-up.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Never through a reparse point at the path itself; folders open as well, so they can be told apart.
constexpr DWORD open_own = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
// 100 ns steps between 1601-01-01 and 1970-01-01.
constexpr std::int64_t filetime_unix_epoch = 116'444'736'000'000'000;
// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

std::error_code generic(int e) {
  return {e, std::generic_category()};
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  [[nodiscard]] HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

HANDLE open_raw(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags = open_own,
                DWORD share = share_all) {
  return ::CreateFileW(win32_path(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A folder of a tree being removed: while the walk holds it, nobody can rename it or swap a link in at its
// name, so the path of each child still leads into it.
HANDLE open_walked_folder(const std::filesystem::path& path) {
  return open_raw(path,
                  DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                  OPEN_EXISTING, open_own, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

bool is_missing_error(DWORD e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_DRIVE;
}

FileType type_of(DWORD attributes, HANDLE h) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileType::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::directory;
  if (h != nullptr && ::GetFileType(h) != FILE_TYPE_DISK) return FileType::other;
  return FileType::regular;
}

std::int64_t unix_ns(const FILETIME& t) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - filetime_unix_epoch) * 100;
}

std::expected<FileInfo, std::error_code> info_of_handle(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    FileInfo info;
    info.type = FileType::other;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(h, &data)) return std::unexpected(last_win_error());
  FileInfo info;
  info.type = type_of(data.dwFileAttributes, nullptr);
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified_ns = unix_ns(data.ftLastWriteTime);
  const bool read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.mode = info.type == FileType::directory ? 0755 : (read_only ? 0444 : 0644);
  info.device = data.dwVolumeSerialNumber;
  info.inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  info.links = data.nNumberOfLinks;
  return info;
}

DWORD attributes_of(HANDLE h) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return INVALID_FILE_ATTRIBUTES;
  return basic.FileAttributes;
}

// A single name inside a folder: no separator, no stream name, not "." or "..", no device.
bool is_single_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return !is_reserved_device_name(to_wide(name));
}

std::expected<std::filesystem::path, std::error_code> child_of(const UniqueFd& folder,
                                                               std::string_view name) {
  if (!is_single_component(name)) return std::unexpected(generic(EINVAL));
  auto base = final_path_of(handle_of(folder));
  if (!base) return std::unexpected(base.error());
  return *base / to_wide(name);
}

// The extended disposition record and its flags, declared here because the headers offer them only to builds
// for newer systems; older ones reject the call and take the classic path.
struct DispositionEx {
  DWORD flags;
};
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix = 0x2;
constexpr DWORD disposition_ignore_read_only = 0x10;

// Marks the open file or folder for deletion. The POSIX form takes the name away at once even while other
// handles keep the file open; systems without it fall back to the classic delete-on-close.
std::expected<void, std::error_code> delete_by_handle(HANDLE h) {
  DispositionEx ex{disposition_delete | disposition_posix | disposition_ignore_read_only};
  if (::SetFileInformationByHandle(h, file_disposition_info_ex, &ex, sizeof ex)) return {};
  const DWORD ex_error = ::GetLastError();
  if (ex_error == ERROR_DIR_NOT_EMPTY) return std::unexpected(win_error(ex_error));
  FILE_DISPOSITION_INFO classic{};
  classic.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic)) return {};
  DWORD error = ::GetLastError();
  // A read-only file cannot be deleted the classic way; the player's read-only files still go with their
  // build, so the attribute is dropped first.
  const DWORD attributes = attributes_of(h);
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) &&
        ::SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic)) {
      return {};
    }
    error = ::GetLastError();
  }
  return std::unexpected(win_error(error));
}

DWORD access_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::read:
      return GENERIC_READ;
    case OpenMode::read_write:
    case OpenMode::open_or_create:
      return GENERIC_READ | GENERIC_WRITE;
    case OpenMode::append:
      // Without FILE_WRITE_DATA every write lands at the end of the file.
      return (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES;
    case OpenMode::create_new:
    case OpenMode::truncate:
      return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  }
  return GENERIC_READ;
}

DWORD disposition_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::create_new:
      return CREATE_NEW;
    case OpenMode::open_or_create:
    case OpenMode::truncate:
      return OPEN_ALWAYS;
    default:
      return OPEN_EXISTING;
  }
}

FileError error_of_open(DWORD error, OpenMode mode) {
  const std::error_code code = win_error(error);
  if (is_missing_error(error)) return {FileProblem::not_found, code};
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
    return {mode == OpenMode::create_new ? FileProblem::exists : FileProblem::system, code};
  if (error == ERROR_CANT_ACCESS_FILE || error == ERROR_CANT_RESOLVE_FILENAME)
    return {FileProblem::not_plain, code};
  return {FileProblem::system, code};
}

// True when the name is delete-pending but still listed (the classic delete of another handle).
bool is_pending_delete(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING;
}

}  // namespace

namespace {

// The handle's path from its volume's root, on the drive letter whose volume it is on: for systems whose
// final-path call cannot name a long path.
std::expected<std::filesystem::path, std::error_code> path_from_volume(HANDLE h) {
  std::vector<std::uint64_t> buffer(8192);  // 64 KiB: the longest path and the record's head
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size() * 8)))
    return std::unexpected(last_win_error());
  const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  const std::wstring from_root(name->FileName, name->FileNameLength / sizeof(wchar_t));
  DWORD serial = 0;
  if (!::GetVolumeInformationByHandleW(h, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
    return std::unexpected(last_win_error());
  const DWORD letters = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(letters & (DWORD{1} << i))) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    DWORD drive_serial = 0;
    if (!::GetVolumeInformationW(root, nullptr, 0, &drive_serial, nullptr, nullptr, nullptr, 0)) continue;
    if (drive_serial != serial) continue;
    // The same volume may be mounted under more than one letter; the one that holds this very file wins.
    std::filesystem::path candidate = std::wstring(LR"(\\?\)") + root[0] + L":" + from_root;
    Handle check(open_raw(candidate, FILE_READ_ATTRIBUTES, OPEN_EXISTING));
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (check.ok() && ::GetFileInformationByHandle(check.get(), &a) && ::GetFileInformationByHandle(h, &b) &&
        a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow) {
      return candidate;
    }
  }
  return std::unexpected(generic(ENOENT));
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> final_path_of(HANDLE h) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      // Some systems answer a short buffer with an error instead of the length they need.
      const DWORD error = ::GetLastError();
      if ((error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER) && buffer.size() < 65536) {
        buffer.resize(buffer.size() * 4);
        continue;
      }
      if (error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER) return path_from_volume(h);
      return std::unexpected(win_error(error));
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(n + 1);
  }
}

bool is_not_found(const std::error_code& code) {
  if (code.category() == std::generic_category()) return code.value() == ENOENT || code.value() == ENOTDIR;
  if (code.category() == std::system_category()) {
    const auto v = static_cast<DWORD>(code.value());
    return is_missing_error(v) || v == ERROR_DIRECTORY;
  }
  return false;
}

std::expected<FileInfo, std::error_code> probe(const std::filesystem::path& path) {
  if (has_reserved_component(path)) {
    FileInfo device;
    device.type = FileType::other;
    return device;
  }
  Handle h(open_raw(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING));
  if (h.ok()) return info_of_handle(h.get());
  const DWORD error = ::GetLastError();
  if (is_missing_error(error) || error == ERROR_DIRECTORY) return FileInfo{};
  // Some files cannot be opened even for their attributes (a paging file, a delete-pending name); the
  // listing's own attributes still say what they are.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win32_path(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD again = ::GetLastError();
    if (is_missing_error(again)) return FileInfo{};
    return std::unexpected(win_error(again));
  }
  FileInfo info;
  info.type = type_of(data.dwFileAttributes, nullptr);
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified_ns = unix_ns(data.ftLastWriteTime);
  info.mode = info.type == FileType::directory ? 0755 : 0644;
  return info;
}

std::expected<FileInfo, std::error_code> probe(const UniqueFd& fd) {
  return info_of_handle(handle_of(fd));
}

FileResult<UniqueFd> open_file(const std::filesystem::path& path, OpenMode mode, std::uint32_t) {
  if (has_reserved_component(path))
    return std::unexpected(FileError{FileProblem::not_plain, generic(EINVAL)});
  Handle h(open_raw(path, access_of(mode), disposition_of(mode), open_own | FILE_ATTRIBUTE_NORMAL));
  if (!h.ok()) return std::unexpected(error_of_open(::GetLastError(), mode));
  const DWORD attributes = attributes_of(h.get());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(FileError{FileProblem::system, last_win_error()});
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return std::unexpected(FileError{FileProblem::not_plain, {}});
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(FileError{FileProblem::directory, {}});
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return std::unexpected(FileError{FileProblem::not_plain, {}});
  // Emptied only once the target is known to be a plain file.
  if (mode == OpenMode::truncate) {
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &end, sizeof end))
      return std::unexpected(FileError{FileProblem::system, last_win_error()});
  }
  return UniqueFd(fd_of(h.release()));
}

FileResult<UniqueFd> open_file_at(const UniqueFd& folder, std::string_view name, OpenMode mode,
                                  std::uint32_t permissions) {
  if (!is_single_component(name)) {
    return std::unexpected(FileError{FileProblem::not_plain, generic(EINVAL)});
  }
  auto path = child_of(folder, name);
  if (!path) return std::unexpected(FileError{FileProblem::system, path.error()});
  return open_file(*path, mode, permissions);
}

FileResult<UniqueFd> open_directory(const std::filesystem::path& path) {
  if (has_reserved_component(path))
    return std::unexpected(FileError{FileProblem::not_plain, generic(EINVAL)});
  Handle h(open_raw(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING));
  if (!h.ok()) {
    const DWORD error = ::GetLastError();
    if (is_missing_error(error) || error == ERROR_DIRECTORY)
      return std::unexpected(FileError{FileProblem::not_found, win_error(error)});
    return std::unexpected(FileError{FileProblem::system, win_error(error)});
  }
  const DWORD attributes = attributes_of(h.get());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(FileError{FileProblem::system, last_win_error()});
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY)
    return std::unexpected(FileError{FileProblem::not_plain, generic(ENOTDIR)});
  return UniqueFd(fd_of(h.release()));
}

FileResult<UniqueFd> open_directory_at(const UniqueFd& folder, std::string_view name) {
  if (name == ".") {
    // The folder itself, as a handle of its own.
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle_of(folder), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return std::unexpected(FileError{FileProblem::system, last_win_error()});
    }
    return UniqueFd(fd_of(copy));
  }
  if (!is_single_component(name)) return std::unexpected(FileError{FileProblem::not_plain, generic(EINVAL)});
  auto path = child_of(folder, name);
  if (!path) return std::unexpected(FileError{FileProblem::system, path.error()});
  Handle h(open_raw(*path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING));
  if (!h.ok()) {
    const DWORD error = ::GetLastError();
    if (is_missing_error(error)) return std::unexpected(FileError{FileProblem::not_found, win_error(error)});
    return std::unexpected(FileError{FileProblem::system, win_error(error)});
  }
  const DWORD attributes = attributes_of(h.get());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(FileError{FileProblem::system, last_win_error()});
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return std::unexpected(FileError{FileProblem::not_plain, generic(ENOTDIR)});
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(FileError{FileProblem::system, generic(ENOTDIR)});
  return UniqueFd(fd_of(h.release()));
}

std::expected<std::size_t, std::error_code> read_some(const UniqueFd& fd, std::span<std::byte> buffer) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(buffer.size(), max_transfer));
  if (::ReadFile(handle_of(fd), buffer.data(), want, &got, nullptr)) return got;
  const DWORD error = ::GetLastError();
  // A pipe whose writer has gone is at its end, like a closed pipe on Linux.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  return std::unexpected(win_error(error));
}

std::expected<std::size_t, std::error_code> read_some(const UniqueFd& fd, std::span<std::byte> first,
                                                      std::span<std::byte> second) {
  // A pipe has no scattering read, and a second ReadFile could wait for bytes that never come.
  return read_some(fd, first.empty() ? second : first);
}

std::expected<std::optional<std::size_t>, std::error_code> read_ready(const UniqueFd& fd,
                                                                      std::span<std::byte> first,
                                                                      std::span<std::byte> second) {
  const HANDLE h = handle_of(fd);
  DWORD available = 0;
  if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return 0;  // the writer has gone: the end
    return std::nullopt;                       // not a pipe: no read that surely returns at once
  }
  if (available == 0) return std::nullopt;
  // Only what the pipe holds, so that the read returns at once.
  std::span<std::byte> part = first.empty() ? second : first;
  part = part.first(std::min<std::size_t>(part.size(), available));
  auto n = read_some(fd, part);
  if (!n) return std::unexpected(n.error());
  return *n;
}

std::expected<std::size_t, std::error_code> read_at(const UniqueFd& fd, std::span<std::byte> buffer,
                                                    std::uint64_t offset) {
  const HANDLE h = handle_of(fd);
  // A positioned read on a synchronous handle moves its file pointer; the caller's position is kept.
  LARGE_INTEGER here{};
  if (!::SetFilePointerEx(h, LARGE_INTEGER{}, &here, FILE_CURRENT)) return std::unexpected(last_win_error());
  std::size_t done = 0;
  std::expected<std::size_t, std::error_code> result;
  while (done < buffer.size()) {
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(buffer.size() - done, max_transfer));
    if (!::ReadFile(h, buffer.data() + done, want, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      result = std::unexpected(win_error(error));
      break;
    }
    if (got == 0) break;
    done += got;
  }
  ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (!result) return result;
  return done;
}

std::expected<void, std::error_code> write_all(const UniqueFd& fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size() - done, max_transfer));
    if (!::WriteFile(handle_of(fd), bytes.data() + done, want, &put, nullptr))
      return std::unexpected(last_win_error());
    if (put == 0) return std::unexpected(generic(EIO));
    done += put;
  }
  return {};
}

std::expected<void, std::error_code> write_all(const UniqueFd& fd, std::string_view text) {
  return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<std::string, std::error_code> read_to_end(const UniqueFd& fd, std::uint64_t limit) {
  std::string out;
  auto buffer = std::make_unique<std::array<char, 65536>>();
  for (;;) {
    auto n = read_some(fd, std::as_writable_bytes(std::span(*buffer)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > limit) return std::unexpected(generic(EFBIG));
    out.append(buffer->data(), *n);
  }
}

std::expected<void, std::error_code> truncate_file(const UniqueFd& fd, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end))
    return std::unexpected(last_win_error());
  return {};
}

std::expected<void, std::error_code> sync(const UniqueFd& fd) {
  if (::FlushFileBuffers(handle_of(fd))) return {};
  const DWORD error = ::GetLastError();
  // A folder opened for listing may not be flushed through that handle; its entries are flushed the way
  // `sync_directory` does it.
  const DWORD attributes = attributes_of(handle_of(fd));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    auto path = final_path_of(handle_of(fd));
    if (!path) return std::unexpected(path.error());
    return sync_directory(*path);
  }
  return std::unexpected(win_error(error));
}

std::expected<void, std::error_code> sync_directory(const std::filesystem::path& path) {
  Handle h(open_raw(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (!h.ok()) {
    // A folder that may not be opened for writing cannot be flushed; its renames were written through.
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) return {};
    return std::unexpected(win_error(error));
  }
  if (::FlushFileBuffers(h.get())) return {};
  const DWORD error = ::GetLastError();
  // File systems that cannot flush a folder keep its entries with the write-through renames.
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED ||
      error == ERROR_NOT_SUPPORTED) {
    return {};
  }
  return std::unexpected(win_error(error));
}

namespace {

// The extended rename record: flags where the classic one has its replace flag, then the target's name in
// the system's own (NT) form.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix = 0x2;

std::wstring nt_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::wstring text = win32_path(std::filesystem::absolute(path, ec));
  if (text.starts_with(LR"(\\?\UNC\)")) return LR"(\??\UNC\)" + text.substr(8);
  if (text.starts_with(LR"(\\?\)")) return LR"(\??\)" + text.substr(4);
  if (text.starts_with(LR"(\\)")) return LR"(\??\UNC\)" + text.substr(2);
  return LR"(\??\)" + text;
}

// Renames through the source's own handle with POSIX semantics: a target that others hold open while sharing
// deletion (a reader of the old record) is replaced all the same, and keeps its data for those readers.
bool rename_posix_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  Handle source(open_raw(from, DELETE | SYNCHRONIZE, OPEN_EXISTING));
  if (!source.ok()) return false;
  const std::wstring target = nt_path(to);
  constexpr std::size_t name_at = 20;  // flags (padded), root handle, name length
  std::vector<std::uint64_t> record((name_at + (target.size() + 1) * sizeof(wchar_t) + 7) / 8 + 1);
  auto* bytes = reinterpret_cast<std::byte*>(record.data());
  const DWORD flags = rename_replace_if_exists | rename_posix;
  const auto name_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(bytes, &flags, sizeof flags);
  std::memcpy(bytes + 16, &name_bytes, sizeof name_bytes);
  std::memcpy(bytes + name_at, target.data(), name_bytes);
  return ::SetFileInformationByHandle(source.get(), file_rename_info_ex, bytes,
                                      static_cast<DWORD>(record.size() * 8)) != FALSE;
}

}  // namespace

std::expected<void, std::error_code> rename_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (has_reserved_component(to)) return std::unexpected(generic(EINVAL));
  if (rename_posix_replace(from, to)) return {};
  // Systems without the POSIX rename (before Windows 10 1809, and Wine) take the classic move.
  // A file that another process holds open without delete sharing cannot be replaced: the move fails, and
  // both files stay as they were.
  if (!::MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_win_error());
  }
  return {};
}

std::expected<void, std::error_code> rename_replace_at(const UniqueFd& folder, std::string_view from,
                                                       std::string_view to) {
  auto f = child_of(folder, from);
  if (!f) return std::unexpected(f.error());
  auto t = child_of(folder, to);
  if (!t) return std::unexpected(t.error());
  return rename_replace(*f, *t);
}

std::expected<void, std::error_code> rename_noreplace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  if (has_reserved_component(to)) return std::unexpected(generic(EINVAL));
  if (!::MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return std::unexpected(last_win_error());
  return {};
}

namespace {

// Opens the name itself for deletion: a link is deleted as a link, never its target.
std::expected<void, std::error_code> remove_entry(const std::filesystem::path& path, bool want_directory) {
  Handle h(open_raw(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING));
  if (!h.ok()) return std::unexpected(last_win_error());
  const DWORD attributes = attributes_of(h.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_win_error());
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool directory = !link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (want_directory && !directory) return std::unexpected(generic(ENOTDIR));
  if (!want_directory && directory) return std::unexpected(generic(EISDIR));
  return delete_by_handle(h.get());
}

struct ListedEntry {
  std::wstring name;
  DWORD attributes = 0;
};

// Every entry of the open folder, through the handle itself (so a folder swapped in at its path meanwhile is
// not the one listed).
std::expected<std::vector<ListedEntry>, std::error_code> list_handle(HANDLE dir) {
  std::vector<ListedEntry> entries;
  auto buffer = std::make_unique<std::array<std::uint64_t, 8192>>();  // 64 KiB, aligned for the records
  bool first = true;
  for (;;) {
    const auto cls = first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
    first = false;
    if (!::GetFileInformationByHandleEx(dir, cls, buffer->data(), sizeof *buffer)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) return entries;
      return std::unexpected(win_error(error));
    }
    const auto* at = reinterpret_cast<const std::byte*>(buffer->data());
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.push_back({std::wstring(name), record->FileAttributes});
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
}

FileType type_of_listed(DWORD attributes) {
  return type_of(attributes, nullptr);
}

// Empties the open folder at `path`, depth first.
std::expected<void, std::error_code> empty_directory(HANDLE dir, const std::filesystem::path& path) {
  auto entries = list_handle(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const ListedEntry& entry : *entries) {
    const std::filesystem::path child = path / entry.name;
    if (type_of_listed(entry.attributes) == FileType::directory) {
      Handle sub(open_walked_folder(child));
      if (!sub.ok()) {
        const DWORD error = ::GetLastError();
        if (is_missing_error(error)) continue;
        return std::unexpected(win_error(error));
      }
      const DWORD attributes = attributes_of(sub.get());
      if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_win_error());
      // Swapped for a link since the listing: the link goes, what it points to stays.
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (auto r = empty_directory(sub.get(), child); !r) return r;
      }
      if (auto r = delete_by_handle(sub.get()); !r) return r;
      continue;
    }
    if (auto r = remove_entry(child, false); !r) {
      if (is_not_found(r.error())) continue;
      if (r.error() == std::errc::is_a_directory) {
        // A folder appeared under the name since the listing; it is emptied on the next attempt.
        return std::unexpected(generic(ENOTEMPTY));
      }
      return r;
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (has_reserved_component(path)) return std::unexpected(generic(EINVAL));
  return remove_entry(path, false);
}

std::expected<void, std::error_code> remove_file_at(const UniqueFd& folder, std::string_view name) {
  auto path = child_of(folder, name);
  if (!path) return std::unexpected(path.error());
  return remove_entry(*path, false);
}

std::expected<void, std::error_code> remove_empty_directory(const std::filesystem::path& path) {
  if (has_reserved_component(path)) return std::unexpected(generic(EINVAL));
  return remove_entry(path, true);
}

std::expected<void, std::error_code> remove_empty_directory_at(const UniqueFd& folder,
                                                               std::string_view name) {
  auto path = child_of(folder, name);
  if (!path) return std::unexpected(path.error());
  return remove_entry(*path, true);
}

std::expected<bool, std::error_code> remove_tree(const std::filesystem::path& path) {
  if (has_reserved_component(path)) return std::unexpected(generic(EINVAL));
  Handle h(open_walked_folder(path));
  if (!h.ok()) {
    const DWORD error = ::GetLastError();
    if (is_missing_error(error) || error == ERROR_DIRECTORY) return false;
    if (!is_pending_delete(error)) return std::unexpected(win_error(error));
    // A plain file may refuse the folder-listing right; it is removed as a file.
    auto removed = remove_entry(path, false);
    if (!removed) {
      if (is_not_found(removed.error())) return false;
      return std::unexpected(removed.error());
    }
    return true;
  }
  const DWORD attributes = attributes_of(h.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_win_error());
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY) {
    if (auto r = empty_directory(h.get(), path); !r) return std::unexpected(r.error());
  }
  if (auto r = delete_by_handle(h.get()); !r) return std::unexpected(r.error());
  return true;
}

std::expected<void, std::error_code> create_directory(const std::filesystem::path& path, std::uint32_t) {
  if (has_reserved_component(path)) return std::unexpected(generic(EINVAL));
  if (!::CreateDirectoryW(win32_path(path).c_str(), nullptr)) return std::unexpected(last_win_error());
  return {};
}

std::expected<void, std::error_code> create_directory_at(const UniqueFd& folder, std::string_view name,
                                                         std::uint32_t permissions) {
  auto path = child_of(folder, name);
  if (!path) return std::unexpected(path.error());
  return create_directory(*path, permissions);
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
  if (has_reserved_component(path)) return std::unexpected(generic(EINVAL));
  std::filesystem::path current = path.root_path();
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == L".") continue;
    current /= part;
    if (::CreateDirectoryW(win32_path(current).c_str(), nullptr)) continue;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
      return std::unexpected(win_error(error));
    // Something is there already (a drive root answers "access denied"); only a folder will do.
    const DWORD attributes = ::GetFileAttributesW(win32_path(current).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return std::unexpected(error == ERROR_ALREADY_EXISTS ? generic(ENOTDIR) : win_error(error));
    }
  }
  return {};
}

FileResult<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& path) {
  auto dir = open_directory(path);
  if (!dir) return std::unexpected(dir.error());
  auto listed = list_handle(handle_of(*dir));
  if (!listed) return std::unexpected(FileError{FileProblem::system, listed.error()});
  std::vector<DirectoryEntry> entries;
  entries.reserve(listed->size());
  for (const ListedEntry& entry : *listed)
    entries.push_back({from_wide(entry.name), type_of_listed(entry.attributes)});
  return entries;
}

}  // namespace quillmere::platform
