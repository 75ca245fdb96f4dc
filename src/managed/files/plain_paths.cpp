/*
 * Probes a path once and sorts the result into success, "io" or "unsafe-path", for a plain file or
 * a plain folder.
 */
#include "managed/files/plain_paths.hpp"

namespace quillmere::managed {

std::expected<platform::FileInfo, ManagedError> plain_file_metadata(const std::filesystem::path& path) {
  auto info = platform::probe(path);
  // A missing path is a successful probe with its own type, so it must be caught here or the next
  // line would call it unsafe.
  if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::regular) return std::unexpected(ManagedError::unsafe_path);
  return *info;
}

std::expected<void, ManagedError> require_plain_dir(const std::filesystem::path& path) {
  auto info = platform::probe(path);
  if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  return {};
}

}  // namespace quillmere::managed
