// The account API object: the accepted service origin and the account's own HTTPS client, which a caller can
// have rebuilt (a fresh client opens new connections). Handed out as a counted handle, so a request keeps a
// working object, and its client, whatever happens meanwhile.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "url/url.hpp"

namespace quillmere::account {

using HttpClientFactory = std::function<std::expected<std::shared_ptr<net::HttpClient>, std::string>()>;

// The launcher's User-Agent, 10 s to connect, HTTPS only, redirects never followed.
[[nodiscard]] HttpClientFactory default_account_client_factory();

class AccountApi {
 public:
  AccountApi(url::Url base, HttpClientFactory factory)
      : base_url(std::move(base)), factory_(std::move(factory)) {}

  // The stored client (built on first use), or with `fresh` a newly built one that replaces it. A build
  // failure answers "network-unavailable" and keeps the stored client.
  [[nodiscard]] std::expected<std::shared_ptr<net::HttpClient>, std::string> http_client(bool fresh);
  // The service origin joined with an absolute path ("/api/v1/...").
  [[nodiscard]] std::string url_for(std::string_view path) const;

  const url::Url base_url;

 private:
  HttpClientFactory factory_;
  std::mutex mutex_;
  std::shared_ptr<net::HttpClient> client_;
};

[[nodiscard]] std::shared_ptr<AccountApi> new_account_api(
    url::Url base_url, HttpClientFactory factory = default_account_client_factory());

}  // namespace quillmere::account
