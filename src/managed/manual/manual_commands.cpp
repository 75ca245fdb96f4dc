/*
 * Binds the four manual release commands to their bodies in the download code. The handlers hold
 * no logic of their own and pass on their arguments and the result unchanged.
 */
#include "managed/manual/manual_commands.hpp"

#include "bridge/router.hpp"
#include "managed/manual/manual_download.hpp"
#include "net/launcher_http.hpp"

namespace quillmere::managed {

void define_manual_commands(bridge::CommandRouter& router) {
  bridge::App& app = router.app();
  // This handler is not handed the app, so it captures a reference to it; the app must outlive the
  // router's handlers.
  router.define<bridge::commands::manual_releases>(
      [&app](net::LauncherHttp& http) { return manual_releases(app, http); });
  router.define<bridge::commands::download_manual_file>(
      [](bridge::App& app, net::LauncherHttp& http, const ManualFileRequest& request,
         const std::string& job_id, const bridge::ProgressChannel& on_progress) {
        return download_manual_file(app, http, request, job_id, on_progress);
      });
  router.define<bridge::commands::discard_manual_file>(
      [](bridge::App& app, const ManualFileRequest& request) { return discard_manual_file(app, request); });
  router.define<bridge::commands::open_manual_folder>(
      [](bridge::App& app) { return open_manual_folder(app); });
}

}  // namespace quillmere::managed
