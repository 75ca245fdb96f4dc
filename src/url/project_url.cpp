/*
 * Reads a link to a project page and rebuilds it in one canonical form, or returns none. The text
 * is trimmed, screened for refused bytes, and then cut from the left into scheme, authority and
 * path, each checked before the next is used. The upstream variant runs the same parser and
 * narrows its result, and the overloads with one argument supply the configured hosts.
 */
#include "url/project_url.hpp"

#include <vector>

#include "config/config.hpp"
#include "text/ascii.hpp"

namespace quillmere::url {
namespace {

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// A port text is the default one when it is empty or names 443 (leading zeros allowed, as WHATWG reads them).
bool default_port(std::string_view port) {
  // Leading zeros add nothing to the value, so "0443" passes. Stopping above 65535 keeps a long
  // run of digits from overflowing.
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return port.empty() || value == 443;
}

// Expects a byte that is already lower-cased; an upper-case letter is refused here.
bool valid_host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// "." and ".." pass this check, so a caller that builds a path from the segment has to refuse them
// itself, as parse_project_url does.
bool valid_project_segment(std::string_view bytes) {
  if (bytes.empty()) return false;
  for (char c : bytes) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<ProjectUrl> parse_project_url(std::string_view text, std::string_view primary_host,
                                            std::string_view second_host) {
  // WHATWG trims leading and trailing C0 controls and spaces before parsing.
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  // Runs after the trimming, so a space or control byte found now lies inside the text. With bytes
  // from 0x80 up refused as well, the later steps deal with plain printable ASCII and need no
  // decoding.
  for (char c : text) {
    if (is_c0_or_space(c) || c == '\\' || c == '%' || c == 0x7f || static_cast<unsigned char>(c) >= 0x80) {
      return std::nullopt;
    }
    if (c == '?' || c == '#' || c == '@') return std::nullopt;  // query, fragment, user info
  }
  constexpr std::string_view scheme = "https://";
  if (text.size() < scheme.size() || !text::iequals_ascii(text.substr(0, scheme.size()), scheme)) {
    return std::nullopt;
  }
  text.remove_prefix(scheme.size());
  const std::size_t slash = text.find('/');
  // Without a slash the position is npos, so the authority takes the whole text and the path stays
  // empty, which is refused further down.
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);

  std::string_view host_text = authority;
  // Cuts at the first colon, so a second one lands in the port text and default_port refuses it as
  // a non-digit.
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    if (!default_port(authority.substr(colon + 1))) return std::nullopt;
    host_text = authority.substr(0, colon);
  }
  std::string host;
  for (char c : host_text) {
    const char lower = text::ascii_lower(c);
    if (!valid_host_byte(lower)) return std::nullopt;
    host.push_back(lower);
  }
  // Whole names are compared, so a subdomain of an accepted host or a host with a trailing dot
  // does not match unless it was itself passed in.
  if (host != primary_host && host != second_host) return std::nullopt;

  // Segments after the leading "/"; an empty segment counts as present, so "/owner/project/" has three.
  if (path.empty()) return std::nullopt;
  std::vector<std::string_view> segments;
  std::string_view rest = path.substr(1);
  for (;;) {
    const std::size_t next = rest.find('/');
    segments.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  for (std::string_view s : segments) {
    if (s == "." || s == "..") return std::nullopt;  // WHATWG would resolve these into another path
  }
  // Two segments are the project's home page and three name a section.
  if (segments.size() < 2 || segments.size() > 3) return std::nullopt;
  if (!valid_project_segment(segments[0]) || !valid_project_segment(segments[1])) return std::nullopt;

  ProjectUrl url;
  url.host = std::move(host);
  url.owner = std::string(segments[0]);
  url.project = std::string(segments[1]);
  url.normalized = "https://" + url.host + "/" + url.owner + "/" + url.project;
  if (segments.size() == 3) {
    if (segments[2] == "wiki") {
      url.section = ProjectSection::wiki;
    } else if (segments[2] == "releases") {
      url.section = ProjectSection::releases;
    } else {
      // An empty third segment ends here too, so "/owner/project/" is refused.
      return std::nullopt;
    }
    url.normalized += "/" + std::string(segments[2]);
  }
  return url;
}

std::optional<ProjectUrl> parse_upstream_project_url(std::string_view text, std::string_view primary_host,
                                                     std::string_view second_host) {
  auto url = parse_project_url(text, primary_host, second_host);
  // The shared parser accepts either host, so the second one has to be turned away here; home and
  // releases pages pass.
  if (!url || url->host != primary_host || url->section == ProjectSection::wiki) return std::nullopt;
  return url;
}

std::optional<ProjectUrl> parse_project_url(std::string_view text) {
  return parse_project_url(text, config::code_host, config::upstream_code_host);
}

std::optional<ProjectUrl> parse_upstream_project_url(std::string_view text) {
  return parse_upstream_project_url(text, config::code_host, config::upstream_code_host);
}

}  // namespace quillmere::url
