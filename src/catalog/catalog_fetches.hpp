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
#include "managed/manual/manual_listing.hpp"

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

// The manual-downloads listing, reduced to the releases that pass `validate_manual_release` against
// `hosts`, in order. Any fetch failure and any status but 200, 404 and 426 is "source-unavailable"; 404 is
// "changed", 426 "withdrawn". A listing that does not read whole is "source-unavailable" too.
[[nodiscard]] std::expected<std::vector<managed::ManualRelease>, managed::ManagedError> fetch_manual_releases(
    LauncherHttp& state, const std::optional<std::string>& project,
    const managed::DownloadHosts& hosts = managed::default_download_hosts());

}  // namespace quillmere::catalog
