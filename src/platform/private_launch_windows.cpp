#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <vector>

#include "platform/command_line.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_launch.hpp"
#include "platform/random.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform {

namespace {

constexpr std::wstring_view folder_prefix = L"quillmere-update-";

std::string os_error(std::string_view what) {
  return std::string(what) + ": error " + std::to_string(::GetLastError());
}

struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE h) : value(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE && value != nullptr) ::CloseHandle(value);
  }
  explicit operator bool() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
};

// A descriptor that grants this user everything and nobody else anything, with no entries inherited from
// the parent folder.
std::optional<std::wstring> private_descriptor_text() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  LPWSTR sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
    return std::nullopt;
  std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  return text;
}

bool is_reparse_point(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The folders that earlier updates left behind: a started installer's image cannot be deleted while it
// runs, so its folder goes at the next update. Only plain files directly inside are removed, never through
// a link.
void remove_left_folders(const std::wstring& parent) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((parent + L"\\" + std::wstring(folder_prefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || is_reparse_point(found.dwFileAttributes))
      continue;
    const std::wstring folder = parent + L"\\" + found.cFileName;
    WIN32_FIND_DATAW inner;
    HANDLE files = ::FindFirstFileW((folder + L"\\*").c_str(), &inner);
    if (files != INVALID_HANDLE_VALUE) {
      do {
        if (inner.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        ::DeleteFileW((folder + L"\\" + inner.cFileName).c_str());
      } while (::FindNextFileW(files, &inner));
      ::FindClose(files);
    }
    ::RemoveDirectoryW(folder.c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

bool write_all(HANDLE file, std::span<const unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// The written file opened again for reading, shared with readers only, so nothing can change or replace it
// until the start has happened.
std::expected<std::vector<unsigned char>, std::string> read_back(HANDLE file, std::size_t expected) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::unexpected(os_error("reopen"));
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (is_reparse_point(info.dwFileAttributes) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      size != expected)
    return std::unexpected(std::string("the written file is not the one written"));
  std::vector<unsigned char> bytes(expected);
  std::size_t done = 0;
  while (done < expected) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(expected - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file, bytes.data() + done, chunk, &got, nullptr) || got == 0)
      return std::unexpected(os_error("read back"));
    done += got;
  }
  return bytes;
}

// No console, no inherited handle, a process group of its own; out of this process's job when the job
// allows it, so the installer outlives the launcher even when the launcher runs inside a job.
std::expected<void, std::string> spawn_detached(const std::wstring& path) {
  auto command = windows_command_line(from_wide(path), {});
  if (!command) return std::unexpected(std::string("not a plain path"));
  for (const DWORD breakaway : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), static_cast<DWORD>(0)}) {
    std::wstring line = to_wide(*command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                         DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | breakaway, nullptr, nullptr, &startup,
                         &created)) {
      ::CloseHandle(created.hThread);
      ::CloseHandle(created.hProcess);
      return {};
    }
    if (::GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  return std::unexpected(os_error("start"));
}

}  // namespace

std::expected<void, std::string> start_private_copy(std::span<const unsigned char> bytes,
                                                    std::string_view file_name,
                                                    const WrittenBytesCheck& check) {
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of(std::string_view("/\\:*?\"<>|\0", 10)) != std::string_view::npos)
    return std::unexpected(std::string("not a plain file name"));
  const std::filesystem::path local_data = known_folders().local_data;
  if (local_data.empty()) return std::unexpected(std::string("no local application data folder"));
  const auto parent = std::optional<std::wstring>(local_data.wstring());
  remove_left_folders(*parent);
  const auto descriptor_text = private_descriptor_text();
  if (!descriptor_text) return std::unexpected(os_error("user"));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text->c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return std::unexpected(os_error("descriptor"));
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const std::wstring folder =
      *parent + L"\\" + std::wstring(folder_prefix) + to_wide(random_alphanumeric(12));
  // Exclusive: an existing folder, file or junction of that name fails the call.
  const bool made = ::CreateDirectoryW(folder.c_str(), &security) != 0;
  ::LocalFree(descriptor);
  if (!made) return std::unexpected(os_error("create folder"));
  const std::wstring path = folder + L"\\" + to_wide(file_name);
  auto discard = [&] {
    ::DeleteFileW(path.c_str());
    ::RemoveDirectoryW(folder.c_str());
  };
  // Each step closes its file before a failure removes it.
  const auto write_error = [&]() -> std::optional<std::string> {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return os_error("create");
    if (!write_all(file.value, bytes) || !::FlushFileBuffers(file.value)) return os_error("write");
    return std::nullopt;
  }();
  if (write_error) {
    discard();
    return std::unexpected(*write_error);
  }
  const auto started = [&]() -> std::expected<void, std::string> {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return std::unexpected(os_error("reopen"));
    auto written = read_back(file.value, bytes.size());
    if (!written) return std::unexpected(written.error());
    if (!check(*written)) return std::unexpected(std::string("the written bytes did not pass the check"));
    // Started while the checked file is still held against writers.
    return spawn_detached(path);
  }();
  // After a start this fails while the installer runs from the file: the folder is then removed at the next
  // update.
  discard();
  return started;
}

}  // namespace quillmere::platform
