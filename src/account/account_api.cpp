/*
 * Keeps one HTTP client per API object behind a mutex and builds the addresses its requests go to.
 */
#include "account/account_api.hpp"

#include "net/net_codes.hpp"

namespace quillmere::account {

HttpClientFactory default_account_client_factory() {
  return [] {
    net::ClientSettings settings;
    settings.connect_timeout = std::chrono::seconds(10);
    return net::build_curl_client(settings);
  };
}

std::expected<std::shared_ptr<net::HttpClient>, std::string> AccountApi::http_client(bool fresh) {
  std::lock_guard lock(mutex_);
  if (fresh || !client_) {
    // The build runs under the lock, so two first callers cannot both build. The client is
    // replaced only after a usable one exists; earlier holders keep theirs.
    auto built = factory_ ? factory_() : std::unexpected(std::string("no client factory"));
    if (!built || !*built) return std::unexpected(std::string(net::codes::network_unavailable));
    client_ = std::move(*built);
  }
  return client_;
}

std::string AccountApi::url_for(std::string_view path) const {
  std::string out = base_url.href();
  while (!out.empty() && out.back() == '/') out.pop_back();
  out.append(path);
  return out;
}

std::shared_ptr<AccountApi> new_account_api(url::Url base_url, HttpClientFactory factory) {
  return std::make_shared<AccountApi>(std::move(base_url), std::move(factory));
}

}  // namespace quillmere::account
