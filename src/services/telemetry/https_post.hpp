// One HTTPS POST of a JSON body, answered by the reply's status alone.
//
// Made on a client of the service client's own kind (HTTPS only, redirects not followed, the compiled-in
// roots, its connect time-out and User-Agent); the reply body is never read, the transfer stops at the head.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace quillmere::services {

struct PostFailure {
  bool timed_out = false;
  std::string detail;  // for tests; never shown
};

[[nodiscard]] std::expected<std::uint16_t, PostFailure> post_json(const net::ClientSettings& settings,
                                                                  const std::string& url,
                                                                  std::string_view body,
                                                                  std::chrono::milliseconds timeout);

}  // namespace quillmere::services
