/*
 * Reads one HTTP request head from a socket, sorts it into one of four callback results and writes
 * a complete HTML answer. Reading, parsing and writing do not call one another; the caller joins
 * them and chooses status and body. Parsing works on plain text without a socket. The only shared
 * state is the policy string, built once on first use.
 */
#include "account/loopback.hpp"

#include <sodium.h>

#include <array>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "json/write.hpp"
#include "text/percent.hpp"
#include "text/white_space.hpp"

namespace quillmere::account::loopback {
namespace {

constexpr std::size_t read_chunk = 1024;
// Checked after a chunk is appended, so a head can end up at 8191 + 1024 = 9215 bytes at most.
constexpr std::size_t head_limit = 8192;

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    default:
      return "Not Found";
  }
}

// Length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t n = 0;
  // Bounds for the second byte only; later bytes use 80 to BF. The narrowed values exclude
  // overlong forms after E0 and F0, surrogates after ED and values above U+10FFFF after F4.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[at + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

}  // namespace

std::string head_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const std::size_t n = utf8_sequence(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips a single byte, since the next one may begin a valid sequence. E2 82 41 gives two
      // replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

std::optional<std::string> percent_decode_component(std::string_view text) {
  auto out = text::form_decode(text);
  // Checked after decoding, because an escape such as %FF turns plain ASCII into bytes that are
  // not UTF-8.
  if (!out || !json::is_valid_utf8(*out)) return std::nullopt;
  return out;
}

// Pieces without "=" or with an undecodable half are dropped without failing the rest: "a=1&b"
// yields only a = 1. The split is at the first "=", so "a=b=c" has the value "b=c".
QueryPairs parse_query_pairs(std::string_view query) {
  QueryPairs pairs;
  std::size_t start = 0;
  // The "<=" admits the empty piece after a trailing "&"; setting start to end + 1 past the last
  // piece ends the loop.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      auto key = percent_decode_component(piece.substr(0, eq));
      auto value = percent_decode_component(piece.substr(eq + 1));
      if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
    }
    start = end + 1;
  }
  return pairs;
}

// The first match wins when a key is repeated, and an empty value still counts as found.
std::optional<std::string> find_query_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// NotCallback means another method or path; Invalid means the right path without usable
// parameters. "GET /callback?code=abc&state=xyz HTTP/1.1" gives Code with "abc" and "xyz". The
// state is returned as received and is not compared here.
CallbackRequest parse_callback_request(std::string_view head) {
  if (head.empty()) return NotCallback{};
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto pieces = text::split_white_space(line);
  if (pieces.size() < 2 || pieces[0] != "GET") return NotCallback{};
  const std::string_view target = pieces[1];
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (path != "/callback") return NotCallback{};
  const QueryPairs pairs = parse_query_pairs(query);
  std::optional<std::string> state = find_query_value(pairs, "state");
  if (state && state->empty()) state.reset();
  // Tested before the code, so a query with both is never a Code. The error's value is ignored,
  // even when empty.
  if (find_query_value(pairs, "error")) {
    if (state) return Denied{std::move(*state)};
    return Invalid{};
  }
  auto code = find_query_value(pairs, "code");
  if (code && !code->empty() && state) return Code{std::move(*code), std::move(*state)};
  return Invalid{};
}

const std::string& content_security_policy() {
  static const std::string policy = [] {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return std::string();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(page_script.data()),
                       page_script.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        b64{};
    sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src 'sha256-" +
           std::string(b64.data()) + "'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  }();
  return policy;
}

// Content-Length counts the bytes of the body. The blank line is part of the Connection line, so a
// new header must go above it.
std::string format_callback_response(int status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  out.append("Content-Type: text/html; charset=utf-8\r\n");
  out.append("Cache-Control: no-store\r\n");
  out.append("Referrer-Policy: no-referrer\r\n");
  out.append("Content-Security-Policy: ").append(content_security_policy()).append("\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(body);
  return out;
}

std::expected<std::string, std::error_code> read_callback_request(asio::ip::tcp::socket& socket) {
  std::string buffer;
  std::array<char, read_chunk> chunk{};
  for (;;) {
    asio::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::eof) return buffer;
    if (ec) return std::unexpected(ec);
    if (n == 0) return buffer;
    buffer.append(chunk.data(), n);
    // Searches the whole buffer because the blank line may be split across two reads.
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) return buffer;
    if (buffer.size() >= head_limit) return buffer;
  }
}

std::expected<void, std::error_code> write_callback_response(asio::ip::tcp::socket& socket, int status,
                                                             std::string_view body) {
  const std::string answer = format_callback_response(status, body);
  asio::error_code ec;
  // Blocks until all bytes are written or an error occurs, so the local string outlives its use.
  // The socket is left open.
  asio::write(socket, asio::buffer(answer), ec);
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace quillmere::account::loopback
