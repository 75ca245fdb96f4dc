// The HTTP client of the playtest requests, built afresh for every call and never shared: anonymous by
// construction (no User-Agent, no cookies, no credentials), no proxy of any kind (neither configured nor from
// the environment), redirects never followed, no retries, HTTPS only and one total time limit that covers
// connecting, sending and reading the whole reply.
//
// It is a client of its own rather than the shared service client, whose connections are shared and which
// honours the system's proxy settings and announces the launcher.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace quillmere::playtests {

inline constexpr std::string_view playtests_path = "/api/v1/launcher/playtests";
inline constexpr std::chrono::milliseconds playtest_timeout{12000};

// A new client; fails when the library cannot make one. Requests use their own `timeout` as the total limit
// and `max_body` as the cap on the reply body (a longer body fails at the body stage).
[[nodiscard]] std::expected<std::shared_ptr<net::HttpClient>, std::string> playtest_http_client();

}  // namespace quillmere::playtests
