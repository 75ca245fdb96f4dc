// The URLs of download sources, parsed strictly.
//
// Only absolute URLs of the plain forms the service lists are accepted: ASCII without spaces or '\', a host
// of letters, digits, '-' and '.' (no IP-literal brackets, no percent signs), an optional decimal port and
// a path without "." or ".." segments. Anything a browser would silently repair is refused instead, so the
// text that is checked is exactly the text that is requested. The host is lower-cased and a port equal to
// the scheme's default is dropped, as a browser does, because the source rules compare hosts and ports in
// that form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::managed {

struct AssetUrl {
  std::string scheme;  // lower case
  std::string username;
  std::optional<std::string> password;
  std::string host;                   // lower case
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // begins with '/'
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The serialised URL: what is requested and compared.
  [[nodiscard]] std::string text() const;
  // host, or host ":" port.
  [[nodiscard]] std::string authority() const;

  friend bool operator==(const AssetUrl&, const AssetUrl&) = default;
};

[[nodiscard]] std::optional<AssetUrl> parse_asset_url(std::string_view text);

// `reference` read against `base`: an absolute URL, a "//host/path" reference or a "/path" reference (the
// forms a redirect's Location uses). Anything else is none.
[[nodiscard]] std::optional<AssetUrl> resolve_asset_url(const AssetUrl& base, std::string_view reference);

}  // namespace quillmere::managed
