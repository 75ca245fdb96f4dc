/*
 * Walks a folder by taking directory records out of a buffer that the system fills many at a time.
 * `open` moves the folder handle into a heap state owned by the reader; `next` refills the buffer
 * when its records are used up and converts each name into a string kept in that state. A
 * moved-from reader has no state and `next` does not check for one, so it may be destroyed or
 * assigned to but not read.
 */
#include <windows.h>

#include <array>
#include <utility>

#include "platform/directory_reader.hpp"
#include "platform/error_windows.hpp"
#include "platform/handle_windows.hpp"
#include "platform/wide_windows.hpp"

namespace quillmere::platform {

// Reads the folder through its handle a batch of records at a time; the records carry each entry's
// attributes, so no entry needs a call of its own.
struct DirectoryReader::Stream {
  UniqueFd folder;
  std::array<std::uint64_t, 8192> batch{};  // 64 KiB, aligned for the records
  std::size_t at = 0;                       // offset of the next record in `batch`
  // False before the first read and again once the last record of a batch has been picked up,
  // which makes the next pass refill.
  bool has_batch = false;
  bool started = false;
  bool ended = false;
  std::string name;
};

FileResult<DirectoryReader> DirectoryReader::open(const std::filesystem::path& path) {
  auto folder = open_directory(path);
  if (!folder) return std::unexpected(folder.error());
  auto* stream = new Stream;
  stream->folder = std::move(*folder);
  return DirectoryReader(stream);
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
  Stream& s = *stream_;
  for (;;) {
    if (s.ended) return std::optional<Entry>();
    if (!s.has_batch) {
      // The first read starts the listing from the top; later ones continue it. Using the restart
      // class each time would return the first batch forever.
      const auto cls = s.started ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
      s.started = true;
      if (!::GetFileInformationByHandleEx(handle_of(s.folder), cls, s.batch.data(), sizeof s.batch)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_NO_MORE_FILES) {
          // Remembered so that calls after the end answer at once without asking the system again.
          s.ended = true;
          return std::optional<Entry>();
        }
        return std::unexpected(win_error(error));
      }
      s.has_batch = true;
      s.at = 0;
    }
    const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
        reinterpret_cast<const std::byte*>(s.batch.data()) + s.at);
    // Offsets count from the current record, and 0 marks the last one. With `at` 0 and an offset
    // of 112 the next record is read at byte 112. The buffer is not refilled before the next pass,
    // so `record` stays valid below.
    if (record->NextEntryOffset == 0) {
      s.has_batch = false;
    } else {
      s.at += record->NextEntryOffset;
    }
    // The length is in bytes and the name has no terminator: 10 bytes are 5 characters.
    const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
    if (name == L"." || name == L"..") continue;
    FileType type = FileType::regular;
    // Tested before the directory bit because a junction or folder link carries both, and a walk
    // would enter it if it were reported as a folder.
    if (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      type = FileType::symlink;
    } else if (record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      type = FileType::directory;
    }
    s.name = from_wide(name);
    return std::optional<Entry>(Entry{s.name, type});
  }
}

}  // namespace quillmere::platform
