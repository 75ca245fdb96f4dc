/*
 * Opens the file a download appends to, creating it first if needed. Both cases end in the same
 * append-mode open and the same check on the open descriptor, so a new file gets no shortcut past
 * the rules for an existing one.
 */
#include "managed/download/partial_file.hpp"

#include "platform/files.hpp"

namespace quillmere::managed {

namespace {

ManagedError open_error(const platform::FileError& error) {
  switch (error.problem) {
    case platform::FileProblem::directory:
    case platform::FileProblem::not_plain:
      return ManagedError::unsafe_path;
    default:
      return ManagedError::io;
  }
}

}  // namespace

std::expected<platform::UniqueFd, ManagedError> open_partial_file(const std::filesystem::path& path) {
  // Writes always go to the end of what is on disk, so a resumed attempt can never leave a hole.
  if (auto created = platform::open_file(path, platform::OpenMode::create_new, 0644)) {
    created->reset();
  } else if (created.error().problem != platform::FileProblem::exists) {
    return std::unexpected(open_error(created.error()));
  } else {
    // This look by path turns away a wrong file type before it is opened.
    auto info = platform::probe(path);
    if (!info) return std::unexpected(ManagedError::io);
    if (info->type != platform::FileType::regular) return std::unexpected(ManagedError::unsafe_path);
  }
  auto fd = platform::open_file(path, platform::OpenMode::append);
  if (!fd) return std::unexpected(open_error(fd.error()));
  // The path may have been replaced since the first look, so the type and link count are taken
  // from the descriptor that will be written to.
  auto info = platform::probe(*fd);
  if (!info) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::regular || info->links != 1)
    return std::unexpected(ManagedError::unsafe_path);
  return std::move(*fd);
}

}  // namespace quillmere::managed
