// The manual-downloads listing: release files that a build's project publishes on the code host and that the
// player saves by hand into the Downloads folder.
//
// The service's document is read strictly (a repeated key, a missing key, a wrong type or a size that is not
// a plain unsigned integer makes the whole document unreadable), and every release is then checked against
// the one form the launcher accepts: its tag page and every file's address must be exactly the ones derived
// from the project and the tag, so the service cannot point the player anywhere else. A release that fails
// any check is dropped whole.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"
#include "managed/download/download_hosts.hpp"
#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

struct ManualAsset {
  std::string name;
  std::uint64_t bytes = 0;
  std::string digest;  // "sha256:" and 64 hexadecimal digits, as listed
  std::string origin;  // the download address on the code host; never shown to the page
};

struct ManualRelease {
  std::string build_id;
  std::string project_id;  // owner "__" repository
  std::string tag;
  std::string release;  // the tag page address; compared, never shown to the page
  bool preview = false;
  std::vector<ManualAsset> files;
};

struct ManualListing {
  std::vector<ManualRelease> items;
};

// What the page is shown of a release: no addresses.
struct ManualFileView {
  std::string name;
  std::uint64_t bytes = 0;
  std::string digest;
};
struct ManualReleaseView {
  std::string build_id;
  std::string project_id;
  std::string tag;
  bool preview = false;
  std::vector<ManualFileView> files;
};
[[nodiscard]] ManualReleaseView manual_release_view(const ManualRelease& release);

inline constexpr std::uint64_t max_manual_file_bytes = 268'435'456;  // 256 MiB

// "/" owner "/" repository, split at the first "__"; both parts must be safe name segments
// ("invalid-source").
[[nodiscard]] std::expected<std::string, ManagedError> split_project_id(std::string_view project_id);
// "https://" code host + repository path + "/releases".
[[nodiscard]] std::string release_page_url(const DownloadHosts& hosts, std::string_view repository);
// A safe segment that is also a safe relative path, ending (ASCII case ignored) in exe, msi, zip or flatpak;
// a name without a dot counts as all extension.
[[nodiscard]] bool allowed_manual_extension(std::string_view name);
[[nodiscard]] bool validate_manual_asset(const ManualAsset& asset, std::string_view tag,
                                         std::string_view release_page);
[[nodiscard]] bool validate_manual_release(const ManualRelease& release,
                                           const DownloadHosts& hosts = default_download_hosts());

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Schema<managed::ManualAsset> {
  using T = managed::ManualAsset;
  static constexpr auto value =
      record<T>("Asset", Positional{4, 4}, Unknown::skip, field<&T::name>("name"), field<&T::bytes>("bytes"),
                field<&T::digest>("digest"), field<&T::origin>("origin"));
};

template <>
struct Schema<managed::ManualRelease> {
  using T = managed::ManualRelease;
  static constexpr auto value =
      record<T>("Release", Positional{6, 6}, Unknown::skip, field<&T::build_id>("buildId"),
                field<&T::project_id>("projectId"), field<&T::tag>("tag"), field<&T::release>("release"),
                field<&T::preview>("preview"), field<&T::files>("files"));
};

template <>
struct Schema<managed::ManualListing> {
  using T = managed::ManualListing;
  static constexpr auto value =
      record<T>("Listing", Positional{1, 1}, Unknown::skip, field<&T::items>("items"));
};

template <>
struct Schema<managed::ManualFileView> {
  using T = managed::ManualFileView;
  static constexpr auto value =
      record<T>("ManualFileView", Positional{3, 3}, Unknown::skip, field<&T::name>("name"),
                field<&T::bytes>("bytes"), field<&T::digest>("digest"));
};

template <>
struct Schema<managed::ManualReleaseView> {
  using T = managed::ManualReleaseView;
  static constexpr auto value =
      record<T>("ManualReleaseView", Positional{5, 5}, Unknown::skip, field<&T::build_id>("buildId"),
                field<&T::project_id>("projectId"), field<&T::tag>("tag"), field<&T::preview>("preview"),
                field<&T::files>("files"));
};

}  // namespace quillmere::json
