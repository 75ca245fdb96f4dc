// Reading a folder's entries one at a time, by name and the type the listing itself reports, without a
// metadata call per entry. For walks over many folders (the game-folder search), where the plain listing's
// per-entry probe would cost as much as the walk itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"

namespace quillmere::platform {

class DirectoryReader {
 public:
  struct Entry {
    std::string_view name;              // valid until the next call of `next`
    FileType type = FileType::missing;  // the entry's own type (a link is a link); `missing` if unknown
  };

  // Opens a real folder (not a link to one): `not_found`, `not_plain` or `system` otherwise.
  [[nodiscard]] static FileResult<DirectoryReader> open(const std::filesystem::path& path);

  DirectoryReader(DirectoryReader&& other) noexcept;
  DirectoryReader& operator=(DirectoryReader&& other) noexcept;
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;
  ~DirectoryReader();

  // The next entry ("." and ".." left out), nothing at the end, or the error of a failed read. An entry
  // whose type the file system does not report in its listing is probed, not following links.
  [[nodiscard]] std::expected<std::optional<Entry>, std::error_code> next();

 private:
  // The system's listing state, defined by each system's form.
  struct Stream;
  explicit DirectoryReader(Stream* stream) : stream_(stream) {}
  Stream* stream_ = nullptr;
};

}  // namespace quillmere::platform
