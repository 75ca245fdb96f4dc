/*
 * Builds the catalog's GET requests and sends them under one time budget. Each builder assembles
 * its query and headers, then goes through prepare, which picks the client and joins the two.
 * fetch_catalog_raw calls the builder once with fresh false and, if sending fails before the
 * reply's head, once more with fresh true. What comes back is the status, an ETag if it is usable,
 * and the body for a 200 only.
 */
#include "catalog/catalog_requests.hpp"
#include "text/percent.hpp"

namespace quillmere::catalog {

namespace {

// An unset language compares unequal to en, so it yields "zh" like any other value that is not en.
std::string_view lang_text(std::optional<ContentLanguage> lang) {
  return lang == ContentLanguage::en ? "en" : "zh";
}

// The empty query gets "?" and later pairs "&", so three calls give for example
// "?lang=zh&fallback=1&hardware=1".
void add_pair(std::string& query, std::string_view key, std::string_view value) {
  query += query.empty() ? "?" : "&";
  query += form_encode(key);
  query += "=";
  query += form_encode(value);
}

Prepared prepare(LauncherHttp& state, bool fresh, std::string_view path, std::string address,
                 HeaderList headers) {
  // The bootstrap request gets a fresh client even on its first attempt, whatever the caller asked
  // for.
  fresh = fresh || path == bootstrap_path;
  auto client = launcher_http_client(state, fresh);
  if (!client) return std::unexpected(std::move(client.error()));
  PreparedRequest p{std::move(*client), HttpRequest{}};
  p.request.url = std::move(address);
  p.request.headers = std::move(headers);
  return p;
}

// Same byte rule as prepare_if_none_match, but without its 512-byte limit, so a longer tag can be
// returned here and then not be sent back later.
bool usable_etag(std::string_view v) {
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == 0x09 || (b >= 0x20 && b <= 0x7E))) return false;
  }
  return true;
}

}  // namespace

std::string form_encode(std::string_view text) {
  const auto keep = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
  };
  return text::percent_encode(text, keep, true);
}

Prepared launcher_get_localized(LauncherHttp& state, bool fresh, std::string_view path, std::string address,
                                std::optional<ContentLanguage> lang,
                                const std::optional<std::string>& if_none_match) {
  std::string query;
  add_pair(query, "lang", lang_text(lang));
  add_pair(query, "fallback", "1");
  add_pair(query, "hardware", "1");
  HeaderList headers;
  if (if_none_match) headers.emplace_back("If-None-Match", *if_none_match);
  return prepare(state, fresh, path, address + query, std::move(headers));
}

Prepared build_news_request(LauncherHttp& state, bool fresh, std::string_view path, std::string address,
                            std::optional<ContentLanguage> lang, const std::optional<std::string>& category) {
  std::string query;
  add_pair(query, "lang", lang_text(lang));
  if (category) add_pair(query, "category", *category);
  return prepare(state, fresh, path, address + query, {});
}

Prepared launcher_get(LauncherHttp& state, bool fresh, std::string_view path, std::string address,
                      const std::optional<std::string>& release_id) {
  std::string query;
  add_pair(query, "variants", "1");
  add_pair(query, "fallback", "1");
  add_pair(query, "mirror", "1");
  // One named release and the history with diagnostics exclude each other in the query.
  if (release_id) {
    add_pair(query, "release", *release_id);
  } else {
    add_pair(query, "history", "1");
    add_pair(query, "diagnostics", "1");
  }
  return prepare(state, fresh, path, address + query, {{"Cache-Control", "no-cache"}});
}

Prepared build_downloads_request(LauncherHttp& state, bool fresh, std::string_view path, std::string address,
                                 const std::optional<std::string>& project) {
  std::string query;
  // Without a project the query stays empty and the address is sent without a "?".
  if (project) add_pair(query, "project", *project);
  return prepare(state, fresh, path, address + query, {{"Cache-Control", "no-cache"}});
}

std::expected<RawCatalogReply, std::string> fetch_catalog_raw(LauncherHttp& state, const Builder& builder) {
  const ServiceSettings& settings = state.settings();
  // The clock starts before the first builder call, so time spent getting a client counts against
  // the budget too.
  const auto start = settings.now();
  auto body_failure = [](const HttpFailure& f) {
    return std::string(f.timed_out ? codes::timeout : codes::invalid_response);
  };

  auto first = builder(state, false);
  if (!first) return std::unexpected(std::move(first.error()));
  first->request.timeout = settings.budget;
  auto reply = first->client->send(first->request);
  // Lets go of this attempt's hold on the client before a retry asks for a new one.
  first->client.reset();
  if (!reply) {
    const HttpFailure& f = reply.error();
    // A request that could not be formed is not retried, and neither is a failure in the body,
    // where the reply had already begun. Other failures go on to the second attempt.
    if (f.stage == HttpFailure::Stage::build) return std::unexpected(std::string(http_error_code(f)));
    if (f.stage == HttpFailure::Stage::body) return std::unexpected(body_failure(f));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(settings.now() - start);
    // libcurl reads a time-out of zero as "no limit", so a spent budget ends here rather than being sent.
    if (elapsed >= settings.budget) return std::unexpected(std::string(codes::timeout));
    auto second = builder(state, true);
    if (!second) return std::unexpected(std::move(second.error()));
    // The retry gets only what is left: with a budget of 10 s and 4 s used, it may take 6 s.
    second->request.timeout = settings.budget - elapsed;
    // This assignment replaces the error that f refers to, so f must not be used from here on.
    reply = second->client->send(second->request);
    if (!reply) {
      const HttpFailure& g = reply.error();
      if (g.stage == HttpFailure::Stage::body) return std::unexpected(body_failure(g));
      return std::unexpected(std::string(http_error_code(g)));
    }
  }
  RawCatalogReply out;
  out.status = reply->status;
  // An ETag with a byte outside the rule is left out, and the reply still counts as a success.
  if (auto tag = reply->header("ETag"); tag && usable_etag(*tag)) out.etag = std::string(*tag);
  if (out.status == 200) out.body = std::move(reply->body);
  return out;
}

}  // namespace quillmere::catalog
