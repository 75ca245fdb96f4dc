// The folder that manual release files are saved in ("Quillmere" inside the user's Downloads folder), the
// temporary file a finished download waits in, and the last step that gives it a name of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "managed/error/managed_error.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::managed {

inline constexpr std::string_view manual_folder_name = "Quillmere";
inline constexpr int max_manual_name_number = 999;

// `downloads` joined with "Quillmere", created when missing (only that one level). Both folders must be
// plain folders, never links: "unsafe-path" (also for an empty `downloads`, which means the folder could
// not be resolved); "io" when a folder cannot be probed or created.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> manual_downloads_dir(
    const std::filesystem::path& downloads);
// The same for the Downloads folder of the player's desktop settings, with links on the way to it (that
// folder itself included) resolved first ("io" when it does not exist).
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> manual_downloads_dir(const bridge::App& app);

// A temporary file of a manual download, deleted when dropped unless it was kept.
class ManualTempFile {
 public:
  ManualTempFile() = default;
  explicit ManualTempFile(std::filesystem::path path) : path_(std::move(path)) {}
  ManualTempFile(ManualTempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ManualTempFile& operator=(ManualTempFile&& other) noexcept;
  ManualTempFile(const ManualTempFile&) = delete;
  ManualTempFile& operator=(const ManualTempFile&) = delete;
  ~ManualTempFile() { discard(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Forgets the file without deleting it (it has been moved to its final name).
  void keep() { path_.clear(); }
  void discard();

 private:
  std::filesystem::path path_;
};

// Creates ".tmp" + six random letters or digits + ".part" in `folder` as a new, empty file ("io" when no
// free name is found or the file cannot be made).
[[nodiscard]] std::expected<ManualTempFile, ManagedError> create_manual_temp_file(
    const std::filesystem::path& folder);

// Checks the temporary file once more (plain, in a plain folder, the expected digest), marks it as coming
// from the Internet and moves it, never over an existing file, to the listed name or the first free
// "stem (n).ext" up to 999. The temporary file is gone afterwards whatever the outcome.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> finalize_manual_download(
    ManualTempFile temporary, std::string_view name, std::string_view digest);

}  // namespace quillmere::managed
