// The table compiled into this build: whatever the front end's build (or the placeholder) holds, the entry
// page and every file it names are served under their exact keys, with their media types and the policy.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/config.hpp"
#include "shell/rules/asset_table.hpp"
#include "shell/rules/content_policy.hpp"

namespace quillmere::shell::rules {
namespace {

// Absolute paths named by src=, href= and url( ) in a page or style sheet, and the build's own folders named
// in string literals of a script.
std::set<std::string> referenced_paths(const std::string& key, const std::string& text) {
  static const std::regex markup(R"re((?:src|href)="(/[^"]*)"|url\(["']?(/[^)"']*)["']?\))re");
  static const std::regex script(R"re(["'`](/(?:assets|brand|posters|stage)/[^"'`$]+)["'`])re");
  const std::regex& reference = key.ends_with(".js") ? script : markup;
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), reference); it != std::sregex_iterator();
       ++it) {
    out.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return out;
}

TEST(EmbeddedAssets, EntryPageAndEverythingItNames) {
  const AssetTable& table = embedded_assets();
  ASSERT_FALSE(table.entries.empty());
  auto entry = serve_asset(table, "/");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->key, "/index.html");
  for (const AssetEntry& e : table.entries) {
    auto bytes = asset_bytes(table, e.key);
    ASSERT_TRUE(bytes) << e.key << " does not decompress";
    if (!e.key.ends_with(".html") && !e.key.ends_with(".css") && !e.key.ends_with(".js")) continue;
    for (const std::string& path : referenced_paths(std::string(e.key), *bytes)) {
      auto served = serve_asset(table, path);
      ASSERT_TRUE(served) << path;
      EXPECT_EQ(served->key, path) << e.key << " names " << path << ", which is not in the table";
    }
  }
}

TEST(EmbeddedAssets, OneHashPerScriptFileInTheEntryPagePolicy) {
  const AssetTable& table = embedded_assets();
  std::size_t scripts = 0;
  for (const AssetEntry& e : table.entries) scripts += e.key.ends_with(".js") ? 1 : 0;
  EXPECT_EQ(table.global_hashes.size(), scripts);
  for (std::string_view h : table.global_hashes) {
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
  }
  const auto page = prepare_page(*asset_bytes(table, "/index.html"), release_policy(config::service_origin),
                                 page_script_hashes(table, "/index.html"), [] { return std::string("n"); });
  std::string script_src = "script-src 'self'";
  for (std::string_view h : page_script_hashes(table, "/index.html")) script_src += " " + std::string(h);
  EXPECT_TRUE(page.policy.ends_with(script_src)) << page.policy;
}

}  // namespace
}  // namespace quillmere::shell::rules
