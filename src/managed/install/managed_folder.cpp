/*
 * Clears the leftovers of interrupted work out of a build's folder and copies single files
 * durably. Both cleaners list the folder once, pick entries by name and then probe the path, so
 * its type at that moment decides whether it is deleted. They stop at the first failed deletion
 * without restoring what is already gone, so a later call carries on with the rest.
 */
#include "managed/install/managed_folder.hpp"

#include <array>
#include <cstddef>

#include "managed/state/paths.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::expected<void, ManagedError> remove_stage_dirs(const std::filesystem::path& folder) {
  auto entries = platform::list_directory(folder);
  if (!entries) return std::unexpected(ManagedError::io);
  for (const auto& entry : *entries) {
    // The name is tested before the probe, so an unreadable entry with some other name cannot fail
    // the sweep.
    if (!is_stage_dir_name(entry.name)) continue;
    const std::filesystem::path path = text::join_utf8(folder, entry.name);
    auto info = platform::probe(path);
    if (!info) return std::unexpected(ManagedError::io);
    if (info->type != platform::FileType::directory) continue;
    if (!platform::remove_tree(path)) return std::unexpected(ManagedError::io);
  }
  return {};
}

std::expected<void, ManagedError> remove_stale_partials(const std::filesystem::path& folder,
                                                        const std::optional<std::filesystem::path>& keep) {
  auto entries = platform::list_directory(folder);
  if (!entries) return std::unexpected(ManagedError::io);
  for (const auto& entry : *entries) {
    const std::filesystem::path path = text::join_utf8(folder, entry.name);
    // Paths are compared as spelled, not by the file they reach. `keep` must therefore be built
    // from the same spelling of `folder`, or the download it names is deleted.
    if (keep && path == *keep) continue;
    if (!is_partial_download_name(entry.name)) continue;
    auto info = platform::probe(path);
    // Unlike in remove_stage_dirs, an entry that cannot be probed is passed over and the sweep
    // goes on.
    if (!info || info->type != platform::FileType::regular) continue;
    if (!platform::remove_file(path)) return std::unexpected(ManagedError::io);
  }
  return {};
}

std::expected<std::uint64_t, ManagedError> copy_plain_file(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) {
  auto fail = [](const platform::FileError& e) {
    return e.problem == platform::FileProblem::not_plain || e.problem == platform::FileProblem::directory
               ? ManagedError::unsafe_path
               : ManagedError::io;
  };
  auto in = platform::open_file(from, platform::OpenMode::read);
  if (!in) return std::unexpected(fail(in.error()));
  // The source is opened first, so a missing or refused source leaves the target untouched. From
  // here on a failure can leave the target empty or half written.
  auto out = platform::open_file(to, platform::OpenMode::truncate);
  if (!out) return std::unexpected(fail(out.error()));
  std::array<std::byte, 1 << 17> buffer;
  std::uint64_t total = 0;
  for (;;) {
    auto got = platform::read_some(*in, buffer);
    if (!got) return std::unexpected(ManagedError::io);
    if (*got == 0) break;
    if (!platform::write_all(*out, std::span<const std::byte>(buffer.data(), *got))) {
      return std::unexpected(ManagedError::io);
    }
    total += *got;
  }
  // The count is answered only after the data is flushed, so success means the copy is durable.
  if (!platform::sync(*out)) return std::unexpected(ManagedError::io);
  return total;
}

}  // namespace quillmere::managed
