// The four catalog GETs, answered from the fixture documents.
#include "fake_service.hpp"
#include "playtest_routes.hpp"

namespace quillmere::fake_service {

namespace {

// Accepts names of 1 to 256 ASCII letters, digits, dots, underscores and hyphens that do not begin
// with a dot. Slashes and percent signs are refused, so "b-1.2" passes while "a/b" and "a%2Fb" do
// not.
bool safe_name(std::string_view id) {
  if (id.empty() || id.size() > 256 || id.front() == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// 200 with the document and its ETag, or 304 when the client already holds it.
Response document(const Request& request, const std::string& body) {
  // The ETag is computed from the body on every request, so a changed fixture gets a new one by
  // itself.
  const std::string etag = etag_of(body);
  if (auto inm = request.header("If-None-Match"); inm && etag_matches(*inm, etag)) {
    Response r = Response::text(304);
    r.headers.emplace_back("ETag", etag);
    return r;
  }
  Response r = Response::json(body);
  r.headers.emplace_back("ETag", etag);
  return r;
}

Response fixture_or_404(const Request& request, const std::string& name) {
  auto body = read_fixture(name);
  if (!body) return Response::json(R"({"error":"not_found"})", 404);
  return document(request, *body);
}

}  // namespace

void add_catalog_routes(Server& server) {
  add_services_routes(server);
  add_playtest_routes(server);
  server.route("GET", "/api/v1/launcher/bootstrap", [](const Request& r) {
    const std::string lang = r.query_value("lang").value_or("zh");
    if (auto localized = read_fixture("bootstrap-" + lang + ".json")) return document(r, *localized);
    return fixture_or_404(r, "bootstrap-full.json");
  });
  // A category that is missing, refused by safe_name or without a fixture gets the general feed,
  // not an error.
  server.route("GET", "/api/news", [](const Request& r) {
    if (auto category = r.query_value("category"); category && safe_name(*category)) {
      if (auto feed = read_fixture("news-" + *category + ".json")) return document(r, *feed);
    }
    return fixture_or_404(r, "news-feed.json");
  });
  server.route_prefix("GET", "/api/v1/launcher/builds/", [](const Request& r) {
    std::string_view rest =
        std::string_view(r.path).substr(std::string_view("/api/v1/launcher/builds/").size());
    constexpr std::string_view suffix = "/packages";
    if (!rest.ends_with(suffix)) return Response::json(R"({"error":"not_found"})", 404);
    // For "/api/v1/launcher/builds/b-12/packages" the rest is "b-12/packages" and the id "b-12",
    // which selects packages-b-12.json. With nothing before the suffix the id is empty, and
    // safe_name turns it into a 404. The views point into the request's path, so they are used
    // only within this call.
    std::string_view id = rest.substr(0, rest.size() - suffix.size());
    if (!safe_name(id)) return Response::json(R"({"error":"not_found"})", 404);
    return fixture_or_404(r, "packages-" + std::string(id) + ".json");
  });
  server.route("GET", "/api/v1/launcher/downloads",
               [](const Request& r) { return fixture_or_404(r, "downloads-listing.json"); });
}

}  // namespace quillmere::fake_service
