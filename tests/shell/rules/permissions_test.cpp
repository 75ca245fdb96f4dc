/*
 * Checks which commands a window may call and which addresses it may open. default_permissions
 * builds the tables for a service address; check_command looks a command up by exact key, window
 * and local origin, and check_open_url tests an address against the patterns of a scope. Refusals
 * return the message the caller sees, so their wording is pinned as well. The last test covers the
 * wildcard rules those patterns rest on.
 */
#include "shell/rules/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quillmere::shell::rules {
namespace {

constexpr std::string_view service = "https://service.example";

TEST(Permissions, TheDefaultCapabilityGrantsExactlyItsCommandsToMain) {
  const PermissionTables tables = default_permissions(service);
  // The total equals the sum of the group counts below, so granting or removing a command means
  // changing both.
  EXPECT_EQ(tables.entries.size(), 102u);
  std::map<std::string, int> per_group;
  for (const auto& e : tables.entries) {
    // The group is the part of the key before the bar: plugin:window|is_visible counts towards
    // plugin:window.
    ++per_group[e.key.substr(0, e.key.find('|'))];
    ASSERT_EQ(e.grants.size(), 1u);
    // Opening an address is the only command whose grant is limited by a scope; the others are
    // granted whole.
    EXPECT_EQ(e.grants[0].scope.has_value(), e.key == "plugin:opener|open_url") << e.key;
  }
  const std::map<std::string, int> expected = {
      {"plugin:app", 8},   {"plugin:dialog", 1},  {"plugin:event", 4},        {"plugin:image", 5},
      {"plugin:menu", 22}, {"plugin:opener", 1},  {"plugin:path", 9},         {"plugin:resources", 1},
      {"plugin:tray", 16}, {"plugin:webview", 4}, {"plugin:window-state", 3}, {"plugin:window", 28}};
  // Comparing whole maps also catches a group that is new or gone, not just a changed count.
  EXPECT_EQ(per_group, expected);

  EXPECT_TRUE(check_command(tables, "plugin:window|is_visible", "main", true));
  EXPECT_TRUE(check_command(tables, "plugin:event|listen", "main", true));
  EXPECT_TRUE(check_command(tables, "plugin:dialog|open", "main", true));
}

// Keys and window names must match exactly: a capital letter, a trailing space or the window main2
// is enough for refusal. A granted command is also refused when the request is not local.
TEST(Permissions, RefusalsNameTheCommandAsSent) {
  const PermissionTables tables = default_permissions(service);
  struct Case {
    const char* key;
    const char* window;
    bool local;
  } cases[] = {
      {"plugin:window|minimize", "main", true}, {"plugin:window|set_size", "main", true},
      {"plugin:updater|check", "main", true},   {"plugin:updater|download_and_install", "main", true},
      {"plugin:dialog|save", "main", true},     {"plugin:event|listen", "other", true},
      {"plugin:event|listen", "main", false},   {"plugin:Event|listen", "main", true},
      {"plugin:event|listen ", "main", true},   {"plugin:event|listen", "main2", true},
  };
  for (const Case& c : cases) {
    auto r = check_command(tables, c.key, c.window, c.local);
    ASSERT_FALSE(r.has_value()) << c.key;
    // The key is repeated unchanged, so the row with the trailing space expects two spaces before
    // "not".
    EXPECT_EQ(r.error(), "Command " + std::string(c.key) + " not allowed by ACL");
  }
}

TEST(Permissions, OpenerAllowList) {
  const PermissionTables tables = default_permissions(service);
  // at throws when no scope exists, which fails the test cleanly instead of reading past the end.
  const UrlScope& scope = tables.scopes.at(0);
  EXPECT_EQ(scope.allow.size(), 11u);
  // The service rows are built from the address given to default_permissions, so they also show
  // that it ends up in the patterns.
  const std::pair<std::string, bool> cases[] = {
      {"https://discord.gg/quillmere", true},
      {"https://discord.gg/quillmere2", false},
      {"https://store.playstation.com/", true},  // "**" matches an empty run
      {"https://store.playstation.com/en-us/concept/1", true},
      {"https://store.playstation.com", false},
      {"https://www.xbox.com/games/store", true},
      {"https://www.xbox.com/games/store/x", false},
      {std::string(service) + "/news/2024/patch?utm_source=launcher", true},
      {std::string(service) + "/news/", true},
      {std::string(service) + "/map", true},
      {std::string(service) + "/map?lang=zh", true},
      {std::string(service) + "/map?lang=en&from=launcher-browser", true},
      {std::string(service) + "/map?lang=fr", false},
      {std::string(service) + "/mapXlang=zh", false},  // "[?]" is a literal question mark
      {std::string(service) + "/Map", false},          // letter case matters
      {"HTTPS://discord.gg/quillmere", false},
      {"https://evil.example/news/x", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    auto r = check_open_url(scope, url, std::nullopt);
    EXPECT_EQ(r.has_value(), allowed) << url;
    if (!allowed) {
      EXPECT_EQ(r.error(), "Not allowed to open url " + url);
    }
  }
  // This address is allowed on its own, as the first row shows. Naming a program to open it with
  // is what gets it refused, and the message then names the program too.
  auto with = check_open_url(scope, "https://discord.gg/quillmere", "firefox");
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error(), "Not allowed to open url https://discord.gg/quillmere with firefox");
}

TEST(UrlPattern, Wildcards) {
  EXPECT_TRUE(UrlPattern("a*c").matches("abbbc"));
  EXPECT_TRUE(UrlPattern("a*c").matches("ac"));
  // A run of stars also crosses slashes: here it takes /b/c.
  EXPECT_TRUE(UrlPattern("a**/x").matches("a/b/c/x"));
  EXPECT_TRUE(UrlPattern("*").matches(""));
  // A pattern must cover the whole text, so the d left over after abc is a mismatch.
  EXPECT_FALSE(UrlPattern("a*c").matches("abcd"));
  // The second star has to run past a b, taking YbZ, before the final c fits.
  EXPECT_TRUE(UrlPattern("a*b*c").matches("aXbYbZc"));
  EXPECT_FALSE(UrlPattern("a[?]b").matches("aXb"));
  EXPECT_TRUE(UrlPattern("a[?]b").matches("a?b"));
  // Unlike in common shell patterns, a bare question mark stands for itself and not for any one
  // character, so it behaves the same as [?].
  EXPECT_TRUE(UrlPattern("a?b").matches("a?b"));
  EXPECT_FALSE(UrlPattern("a?b").matches("aXb"));
}

}  // namespace
}  // namespace quillmere::shell::rules
