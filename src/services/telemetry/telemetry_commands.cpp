/*
 * Registers the command that forwards usage events, joining the HTTP client settings with the
 * statistics origin.
 */
#include "services/telemetry/telemetry_commands.hpp"

#include "net/launcher_http.hpp"
#include "services/hosts/service_hosts.hpp"
#include "services/telemetry/launcher_telemetry.hpp"

namespace quillmere::services {

void define_telemetry_commands(bridge::CommandRouter& router) {
  // The handler stores this pointer, so the app must outlive it; the origin is read on each call.
  bridge::App* app = &router.app();
  router.define<bridge::commands::send_launcher_telemetry>(
      [app](net::LauncherHttp& http, const TelemetryBatch& batch) {
        return send_launcher_telemetry(http.settings().client, statistics_origin(*app), batch);
      });
}

}  // namespace quillmere::services
