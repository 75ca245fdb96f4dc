#include "net/launcher_http.hpp"

#include <exception>

#include "config/config.hpp"

namespace quillmere::net {

ServiceSettings::ServiceSettings() : origin(config::service_origin) {}

LauncherHttp::LauncherHttp(ServiceSettings settings) : settings_(std::move(settings)) {}

std::expected<std::shared_ptr<HttpClient>, std::string> launcher_http_client(LauncherHttp& state,
                                                                             bool fresh) {
  // The lock is held while building, so concurrent callers are served one after another. Anything that goes
  // wrong while building fails this call only; the cached client keeps serving later callers.
  std::lock_guard lock(state.mutex_);
  if (!fresh && state.client_) return state.client_;
  std::expected<std::shared_ptr<HttpClient>, std::string> built = std::unexpected(std::string());
  try {
    built = state.settings_.factory(state.settings_.client);
  } catch (const std::exception&) {
    built = std::unexpected(std::string("client build threw"));
  }
  if (!built || !*built) return std::unexpected(std::string("network-unavailable"));
  state.client_ = *built;
  return *built;
}

std::shared_ptr<LauncherHttp> make_launcher_http() {
  return std::make_shared<LauncherHttp>();
}

}  // namespace quillmere::net
