// The compiled-in application context: identity, the one window, the pages' security policy, the permission
// tables of the page and the embedded assets. Built once at start-up on its own thread and read-only after.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/rules/asset_table.hpp"
#include "shell/rules/permissions.hpp"

namespace quillmere::shell {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 1280;  // logical pixels
  int height = 720;
  bool resizable = false;
  bool decorated = false;
  bool centred = true;
  std::uint8_t background[4] = {0x0c, 0x0d, 0x1b, 0xff};
};

// The default window icon as RGBA rows.
struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string application_id;
  std::string package_name;
  WindowConfig window;
  std::string scheme;  // the application origin is scheme "://" host
  std::string host;
  std::string release_policy;
  std::string updater_settings;  // the updater's section as JSON text
  const rules::AssetTable* assets = nullptr;
  std::optional<Icon> icon;
  rules::PermissionTables permissions;

  std::string origin() const { return scheme + "://" + host; }
  std::string entry_url() const { return origin() + "/index.html"; }
};

[[nodiscard]] std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Builds the context from the compiled-in values; fails only on a value that does not parse.
[[nodiscard]] std::expected<AppContext, std::string> build_app_context();

}  // namespace quillmere::shell
