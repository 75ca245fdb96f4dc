/*
 * Checks the text of the content policies and how prepare_page completes one for a single page.
 * Nonce placeholders in the HTML are replaced by generated values, and those values, together with
 * the script hashes passed in, are added to the matching directives. A directive is touched only
 * when there is something to add to it. The expected texts are compared exactly, so the order of
 * directives and sources counts.
 */
#include "shell/rules/content_policy.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quillmere::shell::rules {
namespace {

constexpr std::string_view hash_a = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
constexpr std::string_view hash_b = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";

TEST(ContentPolicy, ReleasePolicyText) {
  // The release text has no script-src of its own; prepare_page appends it. The development text
  // already has one, and its ws: source comes from the http address of the development server.
  EXPECT_EQ(
      release_policy("https://s.example"),
      "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: https://s.example; frame-src https://s.example; object-src 'none'; "
      "base-uri 'none'; frame-ancestors 'none'");
  EXPECT_EQ(
      development_policy("https://s.example", "http://localhost:5173"),
      "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost "
      "ws://localhost:5173; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://s.example; "
      "frame-src 'self'");
}

TEST(ContentPolicy, EntryPageGetsSelfAndTheScriptHashes) {
  const std::array hashes = {hash_a, hash_b};
  // Counts calls of the generator. The page has no placeholder, so it must never run.
  int nonces = 0;
  auto page = prepare_page("<html></html>", release_policy("https://s.example"), hashes, [&] {
    ++nonces;
    return std::string("n");
  });
  EXPECT_EQ(nonces, 0);
  EXPECT_EQ(page.html, "<html></html>");
  EXPECT_TRUE(page.policy.ends_with("; frame-ancestors 'none'; script-src 'self' " + std::string(hash_a) +
                                    " " + std::string(hash_b)))
      << page.policy;
  // The semicolon right after 'unsafe-inline' shows that nothing was added to the style directive.
  // Browsers ignore 'unsafe-inline' once a nonce or hash is present, so an addition would block
  // inline styles.
  EXPECT_NE(page.policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
}

TEST(ContentPolicy, NoncePlaceholdersGetFreshNoncesEach) {
  int n = 0;
  auto page = prepare_page(
      "<script nonce=\"__QUILLMERE_SCRIPT_NONCE__\"></script><script "
      "nonce=\"__QUILLMERE_SCRIPT_NONCE__\"></script>"
      "<style nonce=\"__QUILLMERE_STYLE_NONCE__\"></style>",
      "default-src 'self'; script-src https://cdn.example; style-src 'unsafe-inline'", {},
      [&] { return "r" + std::to_string(++n); });
  EXPECT_EQ(page.html,
            "<script nonce=\"r1\"></script><script nonce=\"r2\"></script><style nonce=\"r3\"></style>");
  // Both directives lacked 'self' and gain it at the front; the sources already there stay, and
  // nonces go last in page order. The one counter gives r1 and r2 to the scripts and r3 to the
  // style.
  EXPECT_EQ(page.policy,
            "default-src 'self'; script-src 'self' https://cdn.example 'nonce-r1' 'nonce-r2'; "
            "style-src 'self' 'unsafe-inline' 'nonce-r3'");
}

// With no hash and no placeholder not even a script-src 'self' is added.
TEST(ContentPolicy, NothingCollectedLeavesThePolicyAlone) {
  auto page = prepare_page("<p>", "default-src 'self'", {}, [] { return std::string("x"); });
  EXPECT_EQ(page.policy, "default-src 'self'");
}

}  // namespace
}  // namespace quillmere::shell::rules
