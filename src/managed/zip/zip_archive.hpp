// A zip archive read straight from its file: the end record (with its ZIP64 form), the central directory
// and, per entry, the local header and the stored or deflated data with its CRC-32.
//
// Written over zlib rather than taken from libzip because the extraction must tell apart exactly what
// libzip folds together or hides: an entry whose data runs longer than its declared size must be seen as
// longer (libzip stops at the declared size), a short one as short rather than as an inconsistent archive,
// a name with a NUL byte must reach the name check intact (libzip cuts it there), and every method but
// stored and deflate must be refused (Debian's libzip would also inflate bzip2, LZMA, xz and zstd). What is
// left is small: fixed-layout records, bounds checks on every offset, and zlib's raw inflate.
// Archives split over several disks are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "managed/error/managed_error.hpp"
#include "platform/unique_fd.hpp"

namespace quillmere::managed::zip {

struct ZipEntry {
  std::string raw_name;  // the central directory's name bytes, unchanged
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // as declared
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;

  // The Unix mode, when the archive was made on a Unix-like system and carries one.
  [[nodiscard]] std::optional<std::uint32_t> unix_mode() const;
};

class ZipArchive {
 public:
  // "io" when the file cannot be opened or read; "invalid-archive" when it has no readable end record or
  // central directory; "archive-limit" when the end record counts more than `max_entries` entries (checked
  // before the directory is read).
  [[nodiscard]] static std::expected<ZipArchive, ManagedError> open(const std::filesystem::path& path,
                                                                    std::size_t max_entries);

  [[nodiscard]] const std::vector<ZipEntry>& entries() const { return entries_; }
  [[nodiscard]] const platform::UniqueFd& file() const { return *file_; }
  [[nodiscard]] std::uint64_t file_size() const { return size_; }

 private:
  ZipArchive(std::shared_ptr<platform::UniqueFd> file, std::uint64_t size, std::vector<ZipEntry> entries)
      : file_(std::move(file)), size_(size), entries_(std::move(entries)) {}

  std::shared_ptr<platform::UniqueFd> file_;
  std::uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

// Where an entry's data begins, once its local header has been read and checked: "invalid-archive" for an
// encrypted entry, a method other than stored (0) or deflate (8), or a local header or data range that does
// not fit in the file.
[[nodiscard]] std::expected<std::uint64_t, ManagedError> open_entry(const ZipArchive& archive,
                                                                    const ZipEntry& entry);

// Streams one entry's uncompressed data. `read` answers 0 at the end of the data; a damaged deflate stream,
// data that ends before the stream does, or a CRC-32 that does not match the data is "io".
class EntryReader {
 public:
  EntryReader(const ZipArchive& archive, const ZipEntry& entry, std::uint64_t data_offset);
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  ~EntryReader();

  [[nodiscard]] std::expected<std::size_t, ManagedError> read(std::span<std::byte> out);

 private:
  std::expected<void, ManagedError> refill();
  std::expected<std::size_t, ManagedError> finish(std::size_t produced);

  const ZipArchive& archive_;
  const ZipEntry& entry_;
  std::uint64_t next_offset_;
  std::uint64_t remaining_input_;
  std::vector<std::byte> input_;
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
};

}  // namespace quillmere::managed::zip
