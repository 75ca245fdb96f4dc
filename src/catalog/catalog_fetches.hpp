// The catalog fetches other code calls: the bootstrap document, one build's packages, the news feed, and the
// manual-downloads listing. Argument rules are applied before the shared client is taken.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/bootstrap.hpp"
#include "catalog/catalog_requests.hpp"
#include "catalog/news.hpp"
#include "catalog/packages.hpp"
#include "managed/error/managed_error.hpp"

namespace quillmere::catalog {

// 1 to 256 bytes of ASCII letters, digits, ".", "_" and "-", and neither "." nor "..".
[[nodiscard]] bool is_valid_build_id(std::string_view id);
// The If-None-Match value that may be sent: none for a value over 512 bytes or holding a byte outside
// 0x20..0x7E other than tab (dropped, not an error).
[[nodiscard]] std::optional<std::string> prepare_if_none_match(const std::optional<std::string>& etag);
// The four news categories the service knows.
[[nodiscard]] bool is_news_category(std::string_view category);

using Failure = std::string;

[[nodiscard]] std::expected<CatalogResult<BootstrapResponse>, Failure> fetch_bootstrap(
    LauncherHttp& state, const std::optional<std::string>& etag, std::optional<ContentLanguage> lang);

[[nodiscard]] std::expected<CatalogResult<PackagesResponse>, Failure> fetch_build_packages(
    LauncherHttp& state, std::string_view build_id, const std::optional<std::string>& release_id);

[[nodiscard]] std::expected<CatalogResult<PublishedNewsFeed>, Failure> fetch_news(
    LauncherHttp& state, const std::optional<std::string>& category, std::optional<ContentLanguage> lang);

// The manual-downloads listing ({"items": [Release…]}, other keys ignored), reduced to the releases that
// `keep` accepts, in order. Any fetch failure and any status but 200, 404 and 426 is "source-unavailable";
// 404 is "changed", 426 "withdrawn". The release record and its check belong to the manual-files feature.
template <class Release>
[[nodiscard]] std::expected<std::vector<Release>, managed::ManagedError> fetch_manual_releases(
    LauncherHttp& state, const std::optional<std::string>& project, bool (*keep)(const Release&));

}  // namespace quillmere::catalog

// ---------------------------------------------------------------------------------------------------------

namespace quillmere::catalog::detail {

template <class Release>
struct Listing {
  std::vector<Release> items;
};

}  // namespace quillmere::catalog::detail

namespace quillmere::json {

template <class Release>
struct Schema<catalog::detail::Listing<Release>> {
  using T = catalog::detail::Listing<Release>;
  static constexpr auto value = record<T>("Listing", {1, 1}, Unknown::skip, field<&T::items>("items"));
};

}  // namespace quillmere::json

namespace quillmere::catalog {

template <class Release>
std::expected<std::vector<Release>, managed::ManagedError> fetch_manual_releases(
    LauncherHttp& state, const std::optional<std::string>& project, bool (*keep)(const Release&)) {
  using managed::ManagedError;
  const std::string address = state.settings().origin + std::string(downloads_path);
  Builder builder = [&](LauncherHttp& s, bool fresh) {
    return build_downloads_request(s, fresh, downloads_path, address, project);
  };
  auto listing = fetch_catalog<detail::Listing<Release>>(
      state, builder,
      +[](std::string_view body) { return json::decode_text<detail::Listing<Release>>(body); });
  if (!listing) return std::unexpected(ManagedError::source_unavailable);
  if (listing->status == 404) return std::unexpected(ManagedError::changed);
  if (listing->status == 426) return std::unexpected(ManagedError::withdrawn);
  if (listing->status != 200) return std::unexpected(ManagedError::source_unavailable);
  std::vector<Release> kept;
  for (auto& release : listing->value->items) {
    if (keep(release)) kept.push_back(std::move(release));
  }
  return kept;
}

}  // namespace quillmere::catalog
