/*
 * Marks a file by setting one extended attribute through an open descriptor; the path form opens
 * the file and hands it to the descriptor form.
 */
#include "managed/files/zone_mark.hpp"

#include "platform/extended_attribute.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

std::expected<void, ManagedError> write_zone_identifier(const std::filesystem::path& path) {
  // Opening first makes the plain-file check and the mark apply to the same object, even if the
  // path is replaced in between.
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) {
    return std::unexpected(file.error().problem == platform::FileProblem::not_plain
                               ? ManagedError::unsafe_path
                               : ManagedError::io);
  }
  return write_zone_identifier(*file);
}

std::expected<void, ManagedError> write_zone_identifier(const platform::UniqueFd& file) {
  if (!platform::set_attribute(file, zone_identifier_attribute, zone_identifier_text)) {
    return std::unexpected(ManagedError::io);
  }
  return {};
}

}  // namespace quillmere::managed
