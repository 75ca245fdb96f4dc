// Release files on the fake service: the bytes of a build package or manual file, served with ranges, and
// the ways real mirrors misbehave (slow, stalling, a reset in the body, the wrong bytes, a wrong range,
// redirects). The download tests and benchmarks reach them through fixed host names under quillmere.test,
// all mapped to this one server; routes tell the hosts apart by their paths.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fake_service.hpp"

namespace quillmere::fake_service {

// How one answer of a release file departs from a correct one.
struct ReleaseOptions {
  bool honour_range = true;   // false: always 200 with the whole file
  bool corrupt = false;       // the right length, the wrong bytes (a digest mismatch)
  Fault fault = Fault::none;  // applied to the body of the answer (cut_after counts from its first byte)
  std::chrono::milliseconds delay{0};
  std::size_t cut_after = 0;
  std::size_t chunk = 1024;
  std::optional<std::string> content_range;    // sent instead of the correct one on a 206
  std::optional<std::size_t> declared_length;  // Content-Length sent instead of the body's length
  std::string extra_bytes;                     // appended to the body (chunked, so no length gives it away)
  std::optional<int> status;                   // answer this status with an empty body instead
};

// The options of each attempt (0-based count of earlier requests to the path).
using ReleasePlan = std::function<ReleaseOptions(std::size_t attempt)>;

// The answer to a GET of `content`: 200 with all of it, or for "Range: bytes=P-" a 206 with
// "Content-Range: bytes P-(N-1)/N" (416 when P is past the end), shaped by `options`.
[[nodiscard]] Response release_response(const Request& request, const std::string& content,
                                        const ReleaseOptions& options = {});

// Serves `content` at the exact `path` (GET), each attempt shaped by `plan`.
void serve_release_file(Server& server, std::string path, std::shared_ptr<const std::string> content,
                        ReleasePlan plan = {});

// Answers GET `path` with a redirect to `location`.
void redirect_release(Server& server, std::string path, std::string location, int status = 302);

// Bytes that do not compress and do not repeat within any short window, from a seed.
[[nodiscard]] std::string release_bytes(std::size_t size, unsigned seed = 1);

// A 4 MiB file at the code host's /o/r/releases/download/v1/game.zip, redirected to an asset host, also
// served at its first proxy path and by its digest.
void add_release_routes(Server& server);

}  // namespace quillmere::fake_service
