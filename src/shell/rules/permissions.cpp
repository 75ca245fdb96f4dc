/*
 * Builds the permission tables and decides from them whether a window may run a command and
 * whether an address may be opened. `default_permissions` expands the groups into sorted entries,
 * and `check_command` searches those and returns the grant that admits the call. That grant's
 * scope index leads the caller to the `UrlScope` it passes to `check_open_url`. Whatever is not
 * listed is refused. The returned grant points into the tables, so they must stay alive and
 * unchanged while it is used.
 */
#include "shell/rules/permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace quillmere::shell::rules {
namespace {

// Prefix and command join into one key: "dialog" with "open" gives "plugin:dialog|open". The
// `initializer_list` does not own its elements; they last here because the groups are written in
// place in the static array.
struct Group {
  std::string_view prefix;
  std::initializer_list<std::string_view> commands;
};

// The default permission sets of the shell's core parts and the plug-ins' grants, as the front end's single
// capability lists them.
const Group granted[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
      "resolve_external_bin"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
      "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
      "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
      "show_menu"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
    {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// Must equal the key built from the "opener" group letter for letter. Otherwise that entry gets no
// scope, and the opener refuses every address.
constexpr std::string_view opener_key = "plugin:opener|open_url";

}  // namespace

// Patterns cover the whole address, so "/map" alone does not admit a query and each permitted
// query has its own entry: "/map?lang=en" passes, "/map?lang=fr" does not. The origin must come
// without a trailing "/", or the service entries would contain "//". It becomes part of the
// pattern, so a "*" in it would act as a wildcard.
std::vector<std::string> opener_allow_list(std::string_view service_origin) {
  const std::string s(service_origin);
  return {
      "https://discord.gg/quillmere",
      "https://qm.qq.com/q/QuillmereVZK",
      "https://www.brannic.com/games/vzk-vi",
      "https://store.playstation.com/**",
      "https://www.xbox.com/games/store",
      s + "/news/**",
      s + "/map",
      s + "/map[?]lang=zh",
      s + "/map[?]lang=en",
      s + "/map[?]lang=zh&from=launcher-browser",
      s + "/map[?]lang=en&from=launcher-browser",
  };
}

PermissionTables default_permissions(std::string_view service_origin) {
  PermissionTables tables;
  UrlScope opener;
  for (const auto& url : opener_allow_list(service_origin)) opener.allow.emplace_back(url);
  // The first scope pushed has index 0, the number given to the opener's grant below.
  tables.scopes.push_back(std::move(opener));
  for (const Group& group : granted) {
    for (std::string_view command : group.commands) {
      std::string key = "plugin:" + std::string(group.prefix) + "|" + std::string(command);
      // Each command gets a single grant, for the window "main" and local pages only; no scope
      // means that the grant carries no address list.
      Grant grant{UrlPattern("main"), true, std::nullopt};
      if (key == opener_key) grant.scope = 0;
      tables.entries.push_back({std::move(key), {std::move(grant)}});
    }
  }
  // `check_command` searches by halves and needs this order. The groups do not supply it:
  // "version" stands before "shell_version", for example.
  std::ranges::sort(tables.entries, {}, &PermissionEntry::key);
  return tables;
}

std::expected<const Grant*, std::string> check_command(const PermissionTables& tables, std::string_view key,
                                                       std::string_view window_label, bool local_page) {
  auto it = std::ranges::lower_bound(tables.entries, key, {}, &PermissionEntry::key);
  if (it != tables.entries.end() && it->key == key) {
    // The first grant that fits both the window and the page's origin wins. An unknown key and a
    // key whose grants do not fit end in the same message, so the caller cannot tell them apart.
    for (const Grant& grant : it->grants) {
      if (grant.window.matches(window_label) && (local_page || !grant.local_pages_only)) return &grant;
    }
  }
  return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
}

// A match in `deny` outweighs any match in `allow`, and an empty `allow` admits nothing. The
// default scope has no deny entries, so there the allow-list alone decides.
std::expected<void, std::string> check_open_url(const UrlScope& scope, std::string_view url,
                                                std::optional<std::string_view> with) {
  auto matches = [url](const UrlPattern& p) { return p.matches(url); };
  // No entry names a particular application, so a call that asks for one is never allowed.
  const bool allowed =
      !with && std::ranges::none_of(scope.deny, matches) && std::ranges::any_of(scope.allow, matches);
  if (allowed) return {};
  std::string text = "Not allowed to open url " + std::string(url);
  if (with) text += " with " + std::string(*with);
  return std::unexpected(std::move(text));
}

}  // namespace quillmere::shell::rules
