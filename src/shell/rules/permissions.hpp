// The page's permissions for the shell's own commands ("plugin:<group>|<command>"): one capability,
// "default", that grants a fixed set of commands to the window "main" on the application's own pages, and the
// allow-list of addresses that the link opener may open. The application's own commands are not governed
// here; they go straight to the command router.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/rules/url_pattern.hpp"

namespace quillmere::shell::rules {

struct Grant {
  UrlPattern window;                 // window-label pattern
  bool local_pages_only = true;      // a page from another origin gets nothing
  std::optional<std::size_t> scope;  // index into `PermissionTables::scopes`
};

struct UrlScope {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;
};

struct PermissionEntry {
  std::string key;
  std::vector<Grant> grants;
};

struct PermissionTables {
  std::vector<PermissionEntry> entries;  // sorted by key
  std::vector<UrlScope> scopes;
};

// The compiled-in tables: 102 command keys for "main", and the opener's 11 addresses, whose service entries
// use `service_origin`.
[[nodiscard]] PermissionTables default_permissions(std::string_view service_origin);

// Checks a "plugin:" command from the window `window_label` showing a page that is (or is not) one of the
// application's own. Success gives the grant that admits it; failure gives "Command {key} not allowed by
// ACL".
[[nodiscard]] std::expected<const Grant*, std::string> check_command(const PermissionTables& tables,
                                                                     std::string_view key,
                                                                     std::string_view window_label,
                                                                     bool local_page);

// Tests `url` against a scope; failure gives "Not allowed to open url {url}" (and " with {app}" when the call
// asks for a particular application).
[[nodiscard]] std::expected<void, std::string> check_open_url(const UrlScope& scope, std::string_view url,
                                                              std::optional<std::string_view> with);

// The opener's allow-list entries, for tests and for the front end's link table.
[[nodiscard]] std::vector<std::string> opener_allow_list(std::string_view service_origin);

}  // namespace quillmere::shell::rules
