/*
 * Splits an absolute URL into its parts, writes the parts back as text, and resolves redirect
 * references against a base. parse_asset_url works from left to right, cutting scheme, authority,
 * path, query and fragment off the remaining view, and gives none at the first part it refuses.
 * resolve_asset_url builds a full URL text and sends it through the same parser, so a redirect
 * target meets the same rules as a first URL.
 */
#include "managed/download/asset_url.hpp"

#include <charconv>

namespace quillmere::managed {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

// Expects a path that begins with '/', so scanning starts at 1. Percent-encoded dots count as dots
// too: "/a/%2E./b" is lower-cased to the segment "%2e." and matches.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string segment(path.substr(start, end - start));
    for (char& c : segment) c = lower(c);
    if (segment == "." || segment == ".." || segment == "%2e" || segment == ".%2e" || segment == "%2e." ||
        segment == "%2e%2e") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string AssetUrl::authority() const {
  return port ? host + ":" + std::to_string(*port) : host;
}

std::string AssetUrl::text() const {
  std::string out = scheme + "://";
  if (!username.empty() || password) {
    out += username;
    if (password) out += ":" + *password;
    out += "@";
  }
  out += authority();
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<AssetUrl> parse_asset_url(std::string_view text) {
  for (char c : text) {
    // Bytes of 0x80 and above fail whether char is signed (negative, so below ' ') or unsigned
    // (above '~').
    if (c <= ' ' || c > '~' || c == '\\') return std::nullopt;
  }
  AssetUrl url;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    url.scheme.push_back(lower(c));
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  // The last '@' ends the user information, so the host is what follows it: "a@b@c" has host "c".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (const std::size_t c = userinfo.find(':'); c != std::string_view::npos) {
      url.username = std::string(userinfo.substr(0, c));
      url.password = std::string(userinfo.substr(c + 1));
    } else {
      url.username = std::string(userinfo);
    }
  }
  std::string_view host = authority;
  if (const std::size_t c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    std::string_view port = authority.substr(c + 1);
    if (!port.empty()) {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
      // For a scheme without a known default the comparison is with an empty optional, which
      // differs from every number, so the port is kept. With https, 443 is dropped and 8443 stays.
      if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
  }
  if (!valid_host(host)) return std::nullopt;
  for (char c : host) url.host.push_back(lower(c));

  const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  url.path = std::string(rest.substr(0, path_end));
  if (url.path.empty()) url.path = "/";
  if (has_dot_segment(url.path)) return std::nullopt;
  rest.remove_prefix(path_end);
  if (rest.starts_with('?')) {
    const std::size_t end = std::min(rest.find('#'), rest.size());
    // `end` counts the '?' itself, hence the minus one. A bare "?" yields an empty query rather
    // than none, so text() writes the mark back.
    url.query = std::string(rest.substr(1, end - 1));
    rest.remove_prefix(end);
  }
  if (rest.starts_with('#')) url.fragment = std::string(rest.substr(1));
  return url;
}

std::optional<AssetUrl> resolve_asset_url(const AssetUrl& base, std::string_view reference) {
  if (reference.starts_with("//")) return parse_asset_url(base.scheme + ":" + std::string(reference));
  if (reference.starts_with('/')) {
    // authority() holds only host and port, so user information in the base is not carried over to
    // the target.
    return parse_asset_url(base.scheme + "://" + base.authority() + std::string(reference));
  }
  return parse_asset_url(reference);
}

}  // namespace quillmere::managed
