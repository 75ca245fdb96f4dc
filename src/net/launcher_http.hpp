// The shared service client state `LauncherHttp`: one lock over the optional shared client, built on first
// use and replaced when a caller asks for a fresh one. Callers get their own counted reference, so a
// replacement never disturbs a request still running on the old client.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace quillmere::net {

using ClientFactory =
    std::function<std::expected<std::shared_ptr<HttpClient>, std::string>(const ClientSettings&)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Where and how the service is reached. The defaults are the compiled-in configuration; only tests and the
// headless test runner change them, before the first request.
struct ServiceSettings {
  std::string origin;  // "https://host[:port]", no trailing slash
  ClientSettings client;
  std::chrono::milliseconds budget{20000};  // both attempts of one catalog fetch
  ClientFactory factory = build_curl_client;
  Clock now = [] { return std::chrono::steady_clock::now(); };

  ServiceSettings();
};

class LauncherHttp {
 public:
  explicit LauncherHttp(ServiceSettings settings = {});

  [[nodiscard]] const ServiceSettings& settings() const { return settings_; }
  // Replaces the settings; only before the first request.
  void configure(ServiceSettings settings) { settings_ = std::move(settings); }

 private:
  friend std::expected<std::shared_ptr<HttpClient>, std::string> launcher_http_client(LauncherHttp&, bool);
  ServiceSettings settings_;
  std::mutex mutex_;
  std::shared_ptr<HttpClient> client_;
};

// The cached client (built when none is), or with `fresh` a newly built one that replaces it. A build failure
// answers "network-unavailable" and leaves the cached client in place.
[[nodiscard]] std::expected<std::shared_ptr<HttpClient>, std::string> launcher_http_client(
    LauncherHttp& state, bool fresh);

// The state the shell registers at start-up (empty: no client yet).
[[nodiscard]] std::shared_ptr<LauncherHttp> make_launcher_http();

}  // namespace quillmere::net
