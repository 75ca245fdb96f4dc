/*
 * Checks the arguments of each catalog fetch, forms the address from the configured origin and a
 * path, and hands a request builder and a document reader to fetch_catalog. The builder may run
 * twice, the second time for a retry on a fresh client, so it must give an equivalent request each
 * time. Bad ids and categories end in an error code before a request is built, while an unfit ETag
 * is merely left out.
 */
#include "catalog/catalog_fetches.hpp"

#include <array>

namespace quillmere::catalog {

// The id goes into the URL path without escaping, so this rule keeps out "/", "?", "%" and the dot
// segments, which would change the path.
bool is_valid_build_id(std::string_view id) {
  if (id.empty() || id.size() > 256 || id == "." || id == "..") return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> prepare_if_none_match(const std::optional<std::string>& etag) {
  if (!etag || etag->size() > 512) return std::nullopt;
  for (char ch : *etag) {
    // The cast makes a byte such as 0xE9 compare as 233 rather than as a negative number where
    // char is signed.
    const auto c = static_cast<unsigned char>(ch);
    if (c != 0x09 && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return etag;
}

bool is_news_category(std::string_view category) {
  static constexpr std::array<std::string_view, 4> known = {"vzk_news", "tech_bench", "site_notice",
                                                            "project_flash"};
  for (auto k : known) {
    if (k == category) return true;
  }
  return false;
}

std::expected<CatalogResult<BootstrapResponse>, Failure> fetch_bootstrap(
    LauncherHttp& state, const std::optional<std::string>& etag, std::optional<ContentLanguage> lang) {
  const std::optional<std::string> if_none_match = prepare_if_none_match(etag);
  const std::string address = state.settings().origin + std::string(bootstrap_path);
  // Capturing by reference works because the builder is only called inside fetch_catalog, while
  // these locals are still alive.
  Builder builder = [&](LauncherHttp& s, bool fresh) {
    return launcher_get_localized(s, fresh, bootstrap_path, address, lang, if_none_match);
  };
  return fetch_catalog<BootstrapResponse>(state, builder, read_bootstrap_response);
}

std::expected<CatalogResult<PackagesResponse>, Failure> fetch_build_packages(
    LauncherHttp& state, std::string_view build_id, const std::optional<std::string>& release_id) {
  if (!is_valid_build_id(build_id)) return std::unexpected(std::string(codes::invalid_build_id));
  // Only the length is checked, 1 to 256 bytes, since launcher_get form-encodes this value into
  // the query. The build id has no such encoding and needs the stricter rule.
  if (release_id && (release_id->empty() || release_id->size() > 256)) {
    return std::unexpected(std::string(codes::invalid_release_id));
  }
  const std::string path = "/api/v1/launcher/builds/" + std::string(build_id) + "/packages";
  const std::string address = state.settings().origin + path;
  Builder builder = [&](LauncherHttp& s, bool fresh) {
    return launcher_get(s, fresh, path, address, release_id);
  };
  return fetch_catalog<PackagesResponse>(state, builder, read_packages_response);
}

std::expected<CatalogResult<PublishedNewsFeed>, Failure> fetch_news(
    LauncherHttp& state, const std::optional<std::string>& category, std::optional<ContentLanguage> lang) {
  if (category && !is_news_category(*category))
    return std::unexpected(std::string(codes::invalid_news_category));
  const std::string address = state.settings().origin + std::string(news_path);
  Builder builder = [&](LauncherHttp& s, bool fresh) {
    return build_news_request(s, fresh, news_path, address, lang, category);
  };
  return fetch_catalog<PublishedNewsFeed>(state, builder, read_published_news_feed);
}

std::expected<std::vector<managed::ManualRelease>, managed::ManagedError> fetch_manual_releases(
    LauncherHttp& state, const std::optional<std::string>& project, const managed::DownloadHosts& hosts) {
  using managed::ManagedError;
  const std::string address = state.settings().origin + std::string(downloads_path);
  Builder builder = [&](LauncherHttp& s, bool fresh) {
    return build_downloads_request(s, fresh, downloads_path, address, project);
  };
  // The unary plus turns the captureless lambda into the plain function pointer that
  // DocumentReader names.
  auto listing = fetch_catalog<managed::ManualListing>(
      state, builder, +[](std::string_view body) { return json::decode_text<managed::ManualListing>(body); });
  if (!listing) return std::unexpected(ManagedError::source_unavailable);
  if (listing->status == 404) return std::unexpected(ManagedError::changed);
  if (listing->status == 426) return std::unexpected(ManagedError::withdrawn);
  if (listing->status != 200 || !listing->value) return std::unexpected(ManagedError::source_unavailable);
  std::vector<managed::ManualRelease> kept;
  for (auto& release : listing->value->items) {
    // A release that fails is dropped on its own, so the result can be an empty list without being
    // an error.
    if (managed::validate_manual_release(release, hosts)) kept.push_back(std::move(release));
  }
  return kept;
}

}  // namespace quillmere::catalog
