/*
 * Finds or creates the folder for manual downloads, reserves a temporary file in it and turns that
 * file into a finished download. The steps build on each other: the folder is resolved first, the
 * temporary file is made inside it, and the final step takes that file over and renames it within
 * the same folder. ManualTempFile owns the file on disk in between, so an error return on the way
 * drops the object and the half-finished file with it. No other state is shared between the steps.
 */
#include "managed/manual/manual_folder.hpp"

#include <cerrno>
#include <string>

#include "bridge/app.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/files/zone_mark.hpp"
#include "managed/manual/manual_listing.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace quillmere::managed {

namespace {

// Success for a real folder; "io" when its metadata cannot be read (nothing there included), "unsafe-path"
// for anything else.
std::expected<void, ManagedError> plain_folder(const std::filesystem::path& path) {
  auto info = platform::probe(path);
  if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  return {};
}

// Bounds the search for an unused random name, so a folder where each try collides ends in "io"
// instead of an endless loop.
constexpr int temp_name_attempts = 64;

}  // namespace

std::expected<std::filesystem::path, ManagedError> manual_downloads_dir(
    const std::filesystem::path& downloads) {
  if (downloads.empty() || !downloads.is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  // The parent is probed before anything is created, so a missing Downloads folder gives "io" and
  // is not made here.
  if (auto plain = plain_folder(downloads); !plain) return std::unexpected(plain.error());
  auto folder = join_checked(downloads, manual_folder_name);
  if (!folder) return std::unexpected(folder.error());
  // An existing entry is the normal case after the first download. The same error also comes back
  // for a file of that name, so the entry is probed once more below.
  if (auto made = platform::create_directory(*folder); !made && made.error() != std::errc::file_exists) {
    return std::unexpected(ManagedError::io);
  }
  if (auto plain = plain_folder(*folder); !plain) return std::unexpected(plain.error());
  return std::move(*folder);
}

std::expected<std::filesystem::path, ManagedError> manual_downloads_dir(const bridge::App& app) {
  const std::filesystem::path& named = app.paths().downloads;
  // Tested before canonical(), which would resolve a relative path against the working directory
  // and hide that the setting was not absolute.
  if (named.empty() || !named.is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  // The player's own Downloads folder may well be a link to another disk: the desktop's setting is
  // followed once, here. Below it nothing is followed.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(named, error);
  if (error) return std::unexpected(ManagedError::io);
  return manual_downloads_dir(resolved);
}

// Deletes the file owned so far, then takes over the other path and leaves the source empty, so
// one object at a time owns a file. Without the self-check, a self-move would delete its own file.
ManualTempFile& ManualTempFile::operator=(ManualTempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

// An empty path means that nothing is owned, so repeated calls and moved-from objects do nothing.
// A failed removal is ignored because the destructor and the noexcept move have no way to report
// it.
void ManualTempFile::discard() {
  if (path_.empty()) return;
  (void)platform::remove_file(path_);
  path_.clear();
}

std::expected<ManualTempFile, ManagedError> create_manual_temp_file(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < temp_name_attempts; ++attempt) {
    const std::filesystem::path path = folder / (".tmp" + platform::random_alphanumeric(6) + ".part");
    // create_new tests and claims the name in one step, so two downloads cannot end up with the
    // same file. Just the path is kept; whoever fills the file opens it again.
    auto file = platform::open_file(path, platform::OpenMode::create_new);
    if (file) return ManualTempFile(path);
    if (file.error().problem != platform::FileProblem::exists) return std::unexpected(ManagedError::io);
  }
  return std::unexpected(ManagedError::io);
}

// Takes the temporary file by value, so each error return below destroys it. The digest is
// compared character by character and must have the form file_sha256_hex returns, without a
// "sha256:" prefix.
std::expected<std::filesystem::path, ManagedError> finalize_manual_download(ManualTempFile temporary,
                                                                            std::string_view name,
                                                                            std::string_view digest) {
  if (!allowed_manual_extension(name)) return std::unexpected(ManagedError::unsafe_path);
  const std::filesystem::path folder = temporary.path().parent_path();
  if (folder.empty()) return std::unexpected(ManagedError::unsafe_path);
  if (auto plain = plain_folder(folder); !plain) return std::unexpected(plain.error());
  auto info = platform::probe(temporary.path());
  if (!info || info->type == platform::FileType::missing) return std::unexpected(ManagedError::io);
  if (info->type != platform::FileType::regular) return std::unexpected(ManagedError::unsafe_path);

  auto actual = file_sha256_hex(temporary.path());
  if (!actual) return std::unexpected(actual.error());
  if (*actual != digest) return std::unexpected(ManagedError::digest_mismatch);
  // Marked before the rename, so the file does not appear under its final name without the mark.
  if (auto marked = write_zone_identifier(temporary.path()); !marked) return std::unexpected(marked.error());

  const auto dot = name.rfind('.');
  // A bare "zip" passes the extension check above but has no stem to number, so it is refused
  // here.
  if (dot == std::string_view::npos) return std::unexpected(ManagedError::unsafe_path);
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot + 1);
  // Splitting at the last dot keeps the extension at the end: if "pack.tar.zip" is taken, the next
  // tries are "pack.tar (1).zip", "pack.tar (2).zip" and so on.
  for (int n = 0; n <= max_manual_name_number; ++n) {
    const std::string candidate =
        n == 0 ? std::string(name)
               : std::string(stem) + " (" + std::to_string(n) + ")." + std::string(extension);
    auto target = join_checked(folder, candidate);
    if (!target) {
      // A link (or anything else that is not a plain entry) under that name: the name is taken.
      if (target.error() == ManagedError::unsafe_path) continue;
      return std::unexpected(target.error());
    }
    // The rename itself finds out whether the name is free, which leaves no gap between a test and
    // the move. A taken name leads to the next number; other errors end the search.
    auto moved = platform::rename_noreplace(temporary.path(), *target);
    if (moved) {
      // The file now lives under its new name, so the object must let go of the old path before
      // its destructor runs. A failed folder sync does not turn the finished move into an error.
      temporary.keep();
      (void)platform::sync_directory(folder);
      return std::move(*target);
    }
    if (moved.error() != std::errc::file_exists) return std::unexpected(ManagedError::io);
  }
  return std::unexpected(ManagedError::io);
}

}  // namespace quillmere::managed
