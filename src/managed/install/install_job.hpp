// `managed_install`: installs one release file of one build and makes it the build's current version.
//
// The job checks the request, registers a pausable transfer under the page's job id, takes the store's locks
// (the transfer registration, "runtime.lock" shared, the build's download lock, and for the policy refresh
// "policy-refresh.lock"), refreshes the revocation policy from a fresh bootstrap document, fetches the build's
// packages document, checks that the service still offers exactly what the player chose, plans the package
// and lists its download sources, then runs the install stage. It answers with the build's state.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "managed/download/progress.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/install/install_request.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/paths.hpp"

namespace quillmere::bridge {
class App;
}
namespace quillmere::net {
class LauncherHttp;
}

namespace quillmere::managed {

// Polls the run tracker, then takes "runtime.lock" shared and the build's download lock exclusively, both
// without waiting ("busy" while held elsewhere).
[[nodiscard]] std::expected<DownloadLocks, ManagedError> acquire_download_lock(bridge::App& app,
                                                                               const ManagedRoot& root);

// The job's answer: the build state's JSON text, or the error text.
[[nodiscard]] std::expected<std::string, std::string> run_install_job(bridge::App& app, net::LauncherHttp& client,
                                                                      const InstallRequest& request,
                                                                      const std::string& job_id,
                                                                      const ProgressSink& progress);

}  // namespace quillmere::managed
