/*
 * Opens the path as a plain file, asks the platform what kind of executable image it holds and
 * accepts the native kind alone.
 */
#include "managed/files/executable_check.hpp"

#include "platform/executable_image.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

std::expected<void, ManagedError> is_pe_executable(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) {
    return std::unexpected(file.error().problem == platform::FileProblem::not_plain
                               ? ManagedError::unsafe_path
                               : ManagedError::io);
  }
  auto kind = platform::executable_image_kind(*file);
  // No result and a kind other than native give the same error, so callers cannot tell them apart.
  if (!kind) return std::unexpected(ManagedError::invalid_executable);
  if (*kind != platform::ImageKind::native) return std::unexpected(ManagedError::invalid_executable);
  return {};
}

}  // namespace quillmere::managed
