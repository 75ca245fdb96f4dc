// The catalog's four GET requests and the one fetch rule they share: a first attempt on the cached client, at
// most one retry on a newly built client after a failure before the reply's head, both inside one budget;
// then the reply as {status, etag, value} or one short error code.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/catalogue.hpp"
#include "json/schema.hpp"
#include "net/launcher_http.hpp"
#include "net/net_codes.hpp"

namespace quillmere::catalog {

using bridge::ContentLanguage;
// The catalog talks to the service through the shared client.
using net::HeaderList;
using net::HttpClient;
using net::HttpFailure;
using net::HttpRequest;
using net::HttpResponse;
using net::launcher_http_client;
using net::LauncherHttp;
using net::ServiceSettings;

inline constexpr std::string_view bootstrap_path = "/api/v1/launcher/bootstrap";
inline constexpr std::string_view news_path = "/api/news";
inline constexpr std::string_view downloads_path = "/api/v1/launcher/downloads";

namespace codes {
using net::codes::invalid_response;
using net::codes::network_unavailable;
using net::codes::timeout;
inline constexpr std::string_view invalid_news_category = "invalid-news-category";
inline constexpr std::string_view invalid_build_id = "invalid-build-id";
inline constexpr std::string_view invalid_release_id = "invalid-release-id";
// The catalog's own codes; the request codes are the client's.
inline constexpr std::array all = {invalid_news_category, invalid_build_id, invalid_release_id};
}  // namespace codes

// The outcome of a fetch that reached the service; `value` is present exactly when the status is 200.
template <class T>
struct CatalogResult {
  std::uint16_t status = 0;
  std::optional<std::string> etag;
  std::optional<T> value;
};

// A GET request formed on the client it will be sent on.
struct PreparedRequest {
  std::shared_ptr<HttpClient> client;
  HttpRequest request;
};

using Prepared = std::expected<PreparedRequest, std::string>;
// Forms the request of one attempt; `fresh` asks for a newly built client.
using Builder = std::function<Prepared(LauncherHttp&, bool fresh)>;

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+", other bytes as %XX.
[[nodiscard]] std::string form_encode(std::string_view text);

// The request builders. Each treats the request as fresh when asked or when the path is the bootstrap path.
[[nodiscard]] Prepared launcher_get_localized(LauncherHttp& state, bool fresh, std::string_view path,
                                              std::string address, std::optional<ContentLanguage> lang,
                                              const std::optional<std::string>& if_none_match);
[[nodiscard]] Prepared build_news_request(LauncherHttp& state, bool fresh, std::string_view path,
                                          std::string address, std::optional<ContentLanguage> lang,
                                          const std::optional<std::string>& category);
[[nodiscard]] Prepared launcher_get(LauncherHttp& state, bool fresh, std::string_view path,
                                    std::string address, const std::optional<std::string>& release_id);
[[nodiscard]] Prepared build_downloads_request(LauncherHttp& state, bool fresh, std::string_view path,
                                               std::string address,
                                               const std::optional<std::string>& project);

// The fetch rule without the document: the reply's status, usable ETag and (for 200) body.
struct RawCatalogReply {
  std::uint16_t status = 0;
  std::optional<std::string> etag;
  std::string body;
};
[[nodiscard]] std::expected<RawCatalogReply, std::string> fetch_catalog_raw(LauncherHttp& state,
                                                                            const Builder& builder);

template <class T>
using DocumentReader = json::Result<T> (*)(std::string_view body);

template <class T>
[[nodiscard]] std::expected<CatalogResult<T>, std::string> fetch_catalog(LauncherHttp& state,
                                                                         const Builder& builder,
                                                                         DocumentReader<T> read) {
  auto raw = fetch_catalog_raw(state, builder);
  if (!raw) return std::unexpected(std::move(raw.error()));
  CatalogResult<T> result{raw->status, std::move(raw->etag), std::nullopt};
  if (raw->status == 200) {
    auto value = read(raw->body);
    if (!value) return std::unexpected(std::string(codes::invalid_response));
    result.value = std::move(*value);
  }
  return result;
}

}  // namespace quillmere::catalog

namespace quillmere::json {

// Written for the page only: {"status":N,"etag":"…"|null,"value":{…}|null}.
template <class T>
struct Codec<catalog::CatalogResult<T>> {
  static Result<catalog::CatalogResult<T>> read(const Value&) {
    return std::unexpected(Error{"a catalog result is never read"});
  }
  static void write(const catalog::CatalogResult<T>& r, std::string& out) {
    out.append("{\"status\":");
    write_unsigned(r.status, out);
    out.append(",\"etag\":");
    Codec<std::optional<std::string>>::write(r.etag, out);
    out.append(",\"value\":");
    Codec<std::optional<T>>::write(r.value, out);
    out.push_back('}');
  }
};

}  // namespace quillmere::json
