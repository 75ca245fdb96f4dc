/*
 * Registers the launcher's service commands as thin handlers that gather settings or state and
 * hand over to the service functions.
 */
#include "services/services_commands.hpp"

#include "catalog/catalog_http.hpp"
#include "services/install_directory.hpp"
#include "services/launcher_telemetry.hpp"
#include "services/self_update.hpp"
#include "services/service_hosts.hpp"

namespace quillmere::services {

void define_services_commands(shell::CommandRouter& router) {
  // The telemetry handler keeps this pointer, so the app must outlive it. The statistics origin is
  // looked up on each call, not fixed at registration.
  shell::App* app = &router.app();
  router.define<shell::commands::send_launcher_telemetry>(
      [app](catalog::LauncherHttp& http, const TelemetryBatch& batch) {
        return send_launcher_telemetry(http.settings().client, statistics_origin(*app), batch);
      });
  router.define<shell::commands::check_self_update>([](shell::App& app) { return check_self_update(app); });
  router.define<shell::commands::install_directory_free_bytes>(
      [](const std::filesystem::path& path) { return install_directory_free_bytes(path); });
}

}  // namespace quillmere::services
