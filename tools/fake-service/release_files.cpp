/*
 * Makes reproducible file bytes and answers GETs for them, correctly or bent as a ReleaseOptions
 * asks. On each request the handler from serve_release_file gets the options for that attempt from
 * its plan, and release_response turns them into a Response. Wrong headers and bytes are produced
 * here, while fault, delay, cut_after and chunk are only passed on for the server to act on as it
 * writes. Routes hold the content by shared_ptr, so several can share one buffer.
 */
#include "release_files.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>


namespace quillmere::fake_service {

namespace {

// "bytes=P-" only: the launcher never asks for anything else.
std::optional<std::size_t> range_start(const Request& request) {
  auto range = request.header("Range");
  if (!range) return std::nullopt;
  std::string_view text = *range;
  if (!text.starts_with("bytes=") || !text.ends_with('-')) return std::nullopt;
  // Drops "bytes=" and the last '-': "bytes=100-" has 10 characters, so 3 remain, "100". The
  // shortest text that gets here is "bytes=-", which leaves nothing and fails to parse.
  text = text.substr(6, text.size() - 7);
  std::size_t start = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), start);
  // The number must fill the whole text and fit a size_t. On nullopt the caller acts as if no
  // range was asked for.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return start;
}

std::string chunked(std::string_view body) {
  std::string out;
  constexpr std::size_t piece = 16384;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    // A body of 20000 bytes becomes pieces of 16384 (size line "4000") and 3616 ("e20"); an empty
    // body is just the closing zero chunk.
    const std::string_view part = body.substr(at, piece);
    char size[20];
    auto [end, ec] = std::to_chars(size, size + sizeof size, part.size(), 16);
    (void)ec;
    out.append(size, end).append("\r\n").append(part).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

}  // namespace

Response release_response(const Request& request, const std::string& content, const ReleaseOptions& options) {
  if (options.status) return Response::text(*options.status);
  const std::size_t size = content.size();
  Response r;
  std::size_t start = 0;
  if (auto from = range_start(request); from && options.honour_range) {
    // A start equal to the size is refused too: with 10 bytes of content, "bytes=9-" gets the last
    // byte and "bytes=10-" a 416.
    if (*from >= size) {
      r = Response::text(416);
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    start = *from;
    r.status = 206;
    r.headers.emplace_back("Content-Range", options.content_range.value_or("bytes " + std::to_string(start) +
                                                                           "-" + std::to_string(size - 1) +
                                                                           "/" + std::to_string(size)));
  } else if (options.content_range) {
    // No range is being followed here, so the whole file goes out as a 206 under the scripted
    // range.
    r.status = 206;
    r.headers.emplace_back("Content-Range", *options.content_range);
  }
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.body = content.substr(start);
  if (options.corrupt) {
    // XOR with a non-zero value changes the byte, and the length stays. Positions count from the
    // start of this answer, not of the file.
    for (std::size_t i = 0; i < r.body.size(); i += 4096) r.body[i] = static_cast<char>(r.body[i] ^ 0x5a);
  }
  if (!options.extra_bytes.empty()) {
    r.body = chunked(r.body + options.extra_bytes);
    r.headers.emplace_back("Transfer-Encoding", "chunked");
  } else if (options.declared_length) {
    // The server adds its own Content-Length only when the headers have none, so this one stands.
    r.headers.emplace_back("Content-Length", std::to_string(*options.declared_length));
  }
  r.fault = options.fault;
  r.delay = options.delay;
  r.cut_after = options.cut_after;
  r.chunk = options.chunk;
  return r;
}

void serve_release_file(Server& server, std::string path, std::shared_ptr<const std::string> content,
                        ReleasePlan plan) {
  server.route("GET", std::move(path),
               [content = std::move(content), plan = std::move(plan)](const Request& r) {
                 return release_response(r, *content, plan ? plan(r.attempt) : ReleaseOptions{});
               });
}

void redirect_release(Server& server, std::string path, std::string location, int status) {
  server.route("GET", std::move(path), [location = std::move(location), status](const Request&) {
    return Response::redirect(status, location);
  });
}

std::string release_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // This generator can never leave a zero state; adding 1 keeps seed 0 from yielding nothing but
  // zero bytes.
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Each state gives up to eight bytes, lowest first; a size of 10 takes eight from the first
    // and two from the second.
    for (std::size_t b = 0; b < 8 && i + b < size; ++b) out[i + b] = static_cast<char>(state >> (8 * b));
  }
  return out;
}

void add_release_routes(Server& server) {
  auto content = std::make_shared<const std::string>(release_bytes(4 * 1024 * 1024));
  const std::string direct = "/o/r/releases/download/v1/game.zip";
  redirect_release(server, direct, "https://assets1.quillmere.test/assets/v1/game.zip");
  serve_release_file(server, "/assets/v1/game.zip", content);
  serve_release_file(server, "/https://code.quillmere.test" + direct, content);
  serve_release_file(server, "/builds/sha256/" + sha256_hex(*content), content);
}

}  // namespace quillmere::fake_service
