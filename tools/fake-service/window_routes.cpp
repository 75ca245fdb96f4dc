// The scenario of the whole-program window test: the catalog from the fixture folder the test writes, and
// the release files it puts there served by digest on the update host's fallback address, slowly enough that
// the install's progress can be watched.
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

}  // namespace

void add_window_routes(Server& server) {
  add_catalog_routes(server);
  server.route_prefix("GET", "/builds/sha256/", [](const Request& r) {
    const std::string_view digest =
        std::string_view(r.path).substr(std::string_view("/builds/sha256/").size());
    if (!is_digest(digest)) return Response::text(404);
    auto body = read_fixture("release-" + std::string(digest) + ".bin");
    if (!body) return Response::text(404);
    ReleaseOptions slow;
    slow.fault = Fault::slow_body;
    slow.chunk = 64 * 1024;
    slow.delay = std::chrono::milliseconds(40);
    return release_response(r, *body, slow);
  });
}

}  // namespace quillmere::fake_service
