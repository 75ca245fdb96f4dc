// The HTTPS client behind every request to the maker's service: HTTPS only, redirects never followed, the
// compiled-in roots only, a connect time-out, a per-request total time-out and one User-Agent.
//
// A client keeps its own connections: requests on the same client may reuse one, a newly built client opens
// new ones. Callers hold a client through a shared pointer for as long as a request runs, so replacing the
// shared client never disturbs a request in flight.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"

namespace quillmere::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  HeaderList headers;  // an empty value is sent as an empty header
  std::chrono::milliseconds timeout{20000};
  // The body is read only for this status; any other reply ends at its head.
  std::optional<std::uint16_t> body_for_status = 200;
  std::size_t max_body = 32 * 1024 * 1024;
  // When present the request is a POST of these bytes; otherwise a GET.
  std::optional<std::string> body;
  // Another method than the GET or POST above ("PUT", "PATCH", "DELETE"); sent with the body when present.
  std::string method;
  // Reads the body whatever the status (for replies whose error body carries a code).
  bool body_for_any_status = false;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderList headers;  // of the final head, in order
  std::string body;    // empty when not read

  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpFailure {
  enum class Stage : std::uint8_t {
    build,  // the request could not be formed (bad address, not HTTPS, bad header value); nothing was sent
    send,   // connecting, sending or waiting for the head failed
    body,   // the head arrived, reading the body failed (or it was over the cap)
  };
  Stage stage = Stage::send;
  bool timed_out = false;
  std::string detail;        // for tests; never shown
  std::uint16_t status = 0;  // the reply's status when its head had arrived (a `body` failure)
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks until the reply's head (and body, when wanted) arrived or the request failed.
  virtual std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) = 0;
};

struct ClientSettings {
  std::string user_agent = std::string(config::user_agent);  // empty: no User-Agent header at all
  std::chrono::milliseconds connect_timeout{12000};
  std::string_view trusted_roots_pem;  // empty: the compiled-in roots
  // Off: no proxy of any kind, neither a configured one nor the environment's.
  bool use_proxy = true;
};

// Builds a libcurl client; fails (with a detail) when the client cannot be set up.
[[nodiscard]] std::expected<std::shared_ptr<HttpClient>, std::string> build_curl_client(
    const ClientSettings& settings);

// "timeout" for a time-out, "network-unavailable" for every other failure.
[[nodiscard]] std::string_view http_error_code(const HttpFailure& failure);

}  // namespace quillmere::net
