/*
 * Checks listed releases against addresses built here from the project and the tag, and strips
 * them down for display. The release check turns the project id into a repository path, builds the
 * releases page from it and hands that page to the check of each file, so addresses are compared
 * as whole strings and not parsed. The functions keep no state between calls.
 */
#include "managed/manual/manual_listing.hpp"

#include <algorithm>
#include <array>

#include "managed/download/mirror_urls.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/state/paths.hpp"
#include "text/ascii.hpp"

namespace quillmere::managed {

ManualReleaseView manual_release_view(const ManualRelease& release) {
  // Filled by position: the first three members are all strings, so a changed order in the struct
  // would still compile and swap them silently.
  ManualReleaseView view{release.build_id, release.project_id, release.tag, release.preview, {}};
  view.files.reserve(release.files.size());
  for (const ManualAsset& file : release.files) view.files.push_back({file.name, file.bytes, file.digest});
  return view;
}

// "team__game__mods" gives "/team/game__mods": the first separator ends the owner, and later ones
// stay in the repository name.
std::expected<std::string, ManagedError> split_project_id(std::string_view project_id) {
  const auto separator = project_id.find("__");
  if (separator == std::string_view::npos) return std::unexpected(ManagedError::invalid_source);
  const std::string_view owner = project_id.substr(0, separator);
  const std::string_view repository = project_id.substr(separator + 2);
  if (!is_safe_segment(owner) || !is_safe_segment(repository)) {
    return std::unexpected(ManagedError::invalid_source);
  }
  std::string path = "/";
  path.append(owner).append("/").append(repository);
  return path;
}

std::string release_page_url(const DownloadHosts& hosts, std::string_view repository) {
  std::string url = "https://" + hosts.code_host;
  url.append(repository).append("/releases");
  return url;
}

bool allowed_manual_extension(std::string_view name) {
  if (!is_safe_segment(name) || !check_relative_path(name)) return false;
  const std::string lower = text::ascii_lower(name);
  const auto dot = lower.rfind('.');
  // The view points into `lower`, which must outlive it. "Setup.EXE" yields "exe" and passes;
  // "setup." yields an empty extension and is refused.
  const std::string_view extension =
      dot == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(dot + 1);
  static constexpr std::array<std::string_view, 4> allowed = {"exe", "msi", "zip", "flatpak"};
  return std::find(allowed.begin(), allowed.end(), extension) != allowed.end();
}

// For tag "v1" and name "a.zip" the origin must be the release page followed by
// "/download/v1/a.zip", with no difference in case and no query after it. Sizes from 1 byte up to
// and including the limit pass.
bool validate_manual_asset(const ManualAsset& asset, std::string_view tag, std::string_view release_page) {
  if (!allowed_manual_extension(asset.name)) return false;
  if (asset.bytes < 1 || asset.bytes > max_manual_file_bytes) return false;
  // The prefix must be there in lower case; the digits may be in either case.
  if (!asset.digest.starts_with("sha256:") || !normalize_digest(asset.digest)) return false;
  std::string origin(release_page);
  origin.append("/download/").append(tag).append("/").append(asset.name);
  return asset.origin == origin;
}

bool validate_manual_release(const ManualRelease& release, const DownloadHosts& hosts) {
  auto repository = split_project_id(release.project_id);
  if (!repository) return false;
  const std::string page = release_page_url(hosts, *repository);
  if (!is_valid_identifier(release.build_id)) return false;
  if (!is_safe_segment(release.tag)) return false;
  if (release.release != page + "/tag/" + release.tag) return false;
  // all_of is true for an empty range, so a release without files has to be refused separately.
  if (release.files.empty()) return false;
  return std::all_of(release.files.begin(), release.files.end(),
                     [&](const ManualAsset& file) { return validate_manual_asset(file, release.tag, page); });
}

}  // namespace quillmere::managed
