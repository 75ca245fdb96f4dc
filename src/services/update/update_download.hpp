// The update file's download: one HTTPS GET read into memory chunk by chunk, with the reply's announced
// length. Redirects are never followed, and the body is capped far above any real installer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace quillmere::services {

inline constexpr std::size_t update_file_cap = std::size_t{1} << 30;

struct DownloadedUpdate {
  std::vector<unsigned char> bytes;
  std::optional<std::uint64_t> total_bytes;  // the reply's Content-Length, when it had a readable one
};

// Called after every chunk is appended, with the bytes received so far and the announced length.
using ChunkProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// "update-unreachable" for every failure: transport, time-out, a status outside 200-299, an oversized body.
[[nodiscard]] std::expected<DownloadedUpdate, std::string> download_update(const std::string& url,
                                                                           const net::ClientSettings& client,
                                                                           std::chrono::milliseconds timeout,
                                                                           const ChunkProgress& progress);

// An unsigned decimal Content-Length: visible ASCII only, an optional leading "+", digits, no overflow.
[[nodiscard]] std::optional<std::uint64_t> read_content_length(std::string_view value);

}  // namespace quillmere::services
