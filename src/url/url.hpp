// A URL parser that follows the URL Standard (the browsers' parser), not RFC 3986: service and download
// addresses are judged the way the front end's engine and every other client will read them, so "https:///h"
// and "https:\\h" both name host h, tabs and newlines vanish, "1.2.3.999" is refused, and a user name hidden
// behind an empty password field is still a user name.
//
// Written here because no library on the platform implements that standard (the available ones follow
// RFC 3986); non-ASCII host names are converted through libidn2 (UTS #46, non-transitional).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::url {

struct Url {
  std::string scheme;  // lower-case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;      // serialized: domain, dotted IPv4, or "[v6]"
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default
  std::string path;                     // serialized path ("/a/b"), or the opaque path
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  [[nodiscard]] bool special() const;
  [[nodiscard]] std::string href() const;
};

struct ParseError {
  std::string message;
};

// Parses `input` as an absolute URL (no base URL).
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input);

// Parses `input` against `base`, as a browser resolves a link or a Location header.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url& base);

// The default port of a special scheme, or none.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace quillmere::url
