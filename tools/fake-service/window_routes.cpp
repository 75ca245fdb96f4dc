// The scenarios of the whole-program window tests and the demo run. "window": the catalog from the fixture
// folder a test writes, and the release files it puts there served by digest on the update host's fallback
// address, slowly enough that the install's progress can be watched. "demo": the same, and besides the
// packages of each release a build lists ("packages-<build>.release-<release>.json") and the files at the
// release download paths named in "release-paths.json" ({path: digest}), as the code host serves them.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "fake_service.hpp"
#include "release_files.hpp"

namespace quillmere::fake_service {

namespace {

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool safe_name(std::string_view id) {
  if (id.empty() || id.size() > 256 || id.front() == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Response release_by_digest(const Request& r, std::string_view digest) {
  if (!is_digest(digest)) return Response::text(404);
  auto body = read_fixture("release-" + std::string(digest) + ".bin");
  if (!body) return Response::text(404);
  ReleaseOptions slow;
  slow.fault = Fault::slow_body;
  slow.chunk = 64 * 1024;
  slow.delay = std::chrono::milliseconds(40);
  return release_response(r, *body, slow);
}

Response document_or_404(const std::string& name) {
  auto body = read_fixture(name);
  if (!body) return Response::json(R"({"error":"not_found"})", 404);
  return Response::json(*body);
}

}  // namespace

void add_window_routes(Server& server) {
  add_catalog_routes(server);
  server.route_prefix("GET", "/builds/sha256/", [](const Request& r) {
    return release_by_digest(r, std::string_view(r.path).substr(std::string_view("/builds/sha256/").size()));
  });
}

void add_demo_routes(Server& server) {
  add_window_routes(server);
  server.route_prefix("GET", "/api/v1/launcher/builds/", [](const Request& r) {
    std::string_view rest =
        std::string_view(r.path).substr(std::string_view("/api/v1/launcher/builds/").size());
    constexpr std::string_view suffix = "/packages";
    if (!rest.ends_with(suffix)) return Response::json(R"({"error":"not_found"})", 404);
    const std::string id(rest.substr(0, rest.size() - suffix.size()));
    if (!safe_name(id)) return Response::json(R"({"error":"not_found"})", 404);
    if (auto release = r.query_value("release")) {
      if (!safe_name(*release)) return Response::json(R"({"error":"not_found"})", 404);
      return document_or_404("packages-" + id + ".release-" + *release + ".json");
    }
    return document_or_404("packages-" + id + ".json");
  });
  const auto paths = nlohmann::json::parse(read_fixture("release-paths.json").value_or("{}"), nullptr, false);
  if (!paths.is_object()) return;
  for (const auto& [path, digest] : paths.items()) {
    if (!digest.is_string() || !path.starts_with('/')) continue;
    server.route("GET", path, [digest = digest.get<std::string>()](const Request& r) {
      return release_by_digest(r, digest);
    });
  }
}

}  // namespace quillmere::fake_service
