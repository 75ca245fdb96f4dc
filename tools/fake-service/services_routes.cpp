// The launcher services' endpoints for the demo run: the statistics service takes every telemetry batch
// ("204 No Content", as the real one answers a delivered batch). Tests script their own replies per route.
#include "fake_service.hpp"

namespace quillmere::fake_service {

void add_services_routes(Server& server) {
  server.route("POST", "/api/launcher-telemetry", [](const Request&) { return Response::text(204); });
}

}  // namespace quillmere::fake_service
