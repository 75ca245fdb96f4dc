// Which addresses count as a community project's page on the two code-hosting hosts.
//
// Debian has no WHATWG URL parser for C++ (uriparser follows RFC 3986, a different rule set), so this is a
// strict subset of the WHATWG rules for https addresses: everything it accepts parses under WHATWG to the
// same address, and the inputs where WHATWG would repair or reinterpret the text (tabs and newlines inside,
// backslashes, percent-escapes, "." and ".." segments, user info, a lone "?" or "#") are refused instead.
// Refusing more than the standard only ever turns a link away; it never opens a different one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::url {

enum class ProjectSection { home, wiki, releases };

struct ProjectUrl {
  std::string host;  // lower-cased
  std::string owner;
  std::string project;
  ProjectSection section = ProjectSection::home;
  std::string normalized;  // "https://" host "/" owner "/" project ["/wiki" | "/releases"]
};

// Owner and project segments: one or more ASCII letters, digits, "-", "." or "_".
[[nodiscard]] bool valid_project_segment(std::string_view bytes);

// An https address on either code-hosting host with the path /owner/project, /owner/project/wiki or
// /owner/project/releases, and no port (443 aside), user info, query or fragment.
[[nodiscard]] std::optional<ProjectUrl> parse_project_url(std::string_view text,
                                                          std::string_view primary_host,
                                                          std::string_view second_host);
// As above, on the primary host only and never a wiki address: where upstream release sources may lie.
[[nodiscard]] std::optional<ProjectUrl> parse_upstream_project_url(std::string_view text,
                                                                   std::string_view primary_host,
                                                                   std::string_view second_host);

// The same rules with the compiled-in hosts.
[[nodiscard]] std::optional<ProjectUrl> parse_project_url(std::string_view text);
[[nodiscard]] std::optional<ProjectUrl> parse_upstream_project_url(std::string_view text);

}  // namespace quillmere::url
