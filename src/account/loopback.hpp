// The protocol of the one-shot HTTP server on 127.0.0.1 that receives the browser's sign-in callback: one
// bounded request head per connection, the callback request and its query, and the fixed HTTP/1.1 answers.
// Nothing is kept alive and no request body is ever read. Listening and the wait belong to the sign-in.
#pragma once

#include <asio/ip/tcp.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::account::loopback {

struct NotCallback {};
struct Code {
  std::string code;
  std::string state;
};
struct Denied {
  std::string state;
};
struct Invalid {};

using CallbackRequest = std::variant<NotCallback, Code, Denied, Invalid>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The "Not found" document, sent with both 400 and 404.
inline constexpr std::string_view not_found_body =
    "<!doctype html><title>Not found</title><body>Not found</body>";
// The result page's only script; the answers' script-src hash is that of exactly this text.
inline constexpr std::string_view page_script = "history.replaceState(null,\"\",\"/launcher\")";

[[nodiscard]] CallbackRequest parse_callback_request(std::string_view head);
[[nodiscard]] QueryPairs parse_query_pairs(std::string_view query);
[[nodiscard]] std::optional<std::string> percent_decode_component(std::string_view text);
[[nodiscard]] std::optional<std::string> find_query_value(const QueryPairs& pairs, std::string_view key);

// Invalid UTF-8 sequences of a request head become U+FFFD.
[[nodiscard]] std::string head_text(std::string_view bytes);

// The "Content-Security-Policy" value every answer carries.
[[nodiscard]] const std::string& content_security_policy();
// The whole answer: header block and body. `status` is 200, 400 or 404.
[[nodiscard]] std::string format_callback_response(int status, std::string_view body);

// Reads one request head: 1 KiB reads until a blank line (CR LF CR LF) is seen or 8 KiB are collected; the
// end of the stream answers what came so far.
[[nodiscard]] std::expected<std::string, std::error_code> read_callback_request(
    asio::ip::tcp::socket& socket);
// Writes the whole answer and waits until it is sent.
[[nodiscard]] std::expected<void, std::error_code> write_callback_response(asio::ip::tcp::socket& socket,
                                                                           int status, std::string_view body);

}  // namespace quillmere::account::loopback
