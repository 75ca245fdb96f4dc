/*
 * Checks which release URLs are accepted, in what order the mirrors are tried, and which redirects
 * may be followed. build_mirror_urls filters the listed URLs down to direct ones, adds proxy forms
 * of them and puts the update host's copy last; check_asset_redirect judges a next URL against the
 * chain that led to it. Every test uses the same made-up hosts and digest, and nothing is sent
 * over a network.
 */
#include <gtest/gtest.h>

#include "managed/download/mirror_urls.hpp"

namespace quillmere::managed {
namespace {

// 64 lower-case hex digits, the form of a SHA-256. build_mirror_urls refuses other spellings, as
// RefusalsOfTheList shows.
const std::string digest(64, 'a');

// In order: the code host, its asset hosts, the proxies, and the update host that serves files by
// digest.
DownloadHosts hosts() {
  return {
      "code.example", {"assets1.example", "assets2.example"}, {"p1.example", "p2.example"}, "update.example"};
}

std::vector<std::string> texts(const std::vector<url::Url>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(u.href());
  return out;
}

TEST(MirrorUrls, OrderDirectThenEachProxyThenFallback) {
  // The owner and repository differ in case from the /o/r asked for. The URL still matches, and
  // its text is kept as given.
  const std::string a = "https://code.example/O/R/releases/download/v1/a.zip";
  const std::string b = "https://code.example/o/r/releases/download/v1/b.zip";
  const std::string fallback = "https://update.example/builds/sha256/" + digest;
  auto urls = build_mirror_urls(
      "/o/r", {a, "https://elsewhere.example/o/r/releases/download/v1/x", b, fallback}, digest, hosts());
  ASSERT_TRUE(urls);
  // Two direct URLs, two proxies times two URLs, and one fallback make seven. Each proxy gets all
  // the direct URLs before the next proxy starts, and the URL on the other host is dropped.
  EXPECT_EQ(texts(*urls),
            (std::vector<std::string>{a, b, "https://p1.example/" + a, "https://p1.example/" + b,
                                      "https://p2.example/" + a, "https://p2.example/" + b, fallback}));
}

TEST(MirrorUrls, WhatQualifiesAsADirectUrl) {
  const std::string prefix = "https://code.example/o/r/releases/download/";
  // A qualifying URL is https on the code host without port, user, query or fragment, and has
  // exactly a tag and a file name after the prefix. Once resolved, v1/../a.zip has lost its tag,
  // while x/../v1/a.zip still has both.
  const std::vector<std::pair<std::string, bool>> cases = {
      {prefix + "v1/a.zip", true},
      {"https://code.example/O/r/RELEASES/download/v1/a.zip", true},
      {prefix + "v1/a.zip?x", false},
      {prefix + "v1/a.zip#f", false},
      {"https://code.example:8443/o/r/releases/download/v1/a.zip", false},
      {"https://me@code.example/o/r/releases/download/v1/a.zip", false},
      {prefix + "v1/a.zip/more", false},
      {prefix + "v1/", false},
      {prefix + "/a.zip", false},
      {"https://assets1.example/o/r/releases/download/v1/a.zip", false},
      {"http://code.example/o/r/releases/download/v1/a.zip", false},
      {"https://code.example/o/other/releases/download/v1/a.zip", false},
      // Read as a browser reads them: the default port is no port, dot segments are resolved first.
      {"https://code.example:443/o/r/releases/download/v1/a.zip", true},
      {"https://code.example/o/r/releases/download/x/../v1/a.zip", true},
      {"https://code.example/o/r/releases/download/v1/../a.zip", false},
      {"https://:@code.example/o/r/releases/download/v1/a.zip", true},
      {"https://:pw@code.example/o/r/releases/download/v1/a.zip", false},
      {"not a url", false},
  };
  // Each URL is filtered alone, so the size of the result is the verdict: 1 kept, 0 dropped.
  for (const auto& [text, qualifies] : cases) {
    EXPECT_EQ(filter_release_urls("/o/r/releases/download/", {text}, hosts()).size(), qualifies ? 1u : 0u)
        << text;
  }
}

TEST(MirrorUrls, UnsafeSegmentsGetNoProxyForm) {
  for (const char* tag : {"v1+build", "v..1", ".hidden", "-dash"}) {
    const std::string direct = std::string("https://code.example/o/r/releases/download/") + tag + "/a.zip";
    auto urls = build_mirror_urls("/o/r", {direct}, digest, hosts());
    ASSERT_TRUE(urls) << tag;
    // The direct URL stays usable and only its proxy forms are missing. No fallback appears
    // either, since none was listed.
    EXPECT_EQ(texts(*urls), std::vector<std::string>{direct}) << tag;
  }
  // The longest accepted segment has 181 characters.
  EXPECT_TRUE(is_safe_segment(std::string(181, 'a')));
  EXPECT_FALSE(is_safe_segment(std::string(182, 'a')));
  EXPECT_FALSE(is_safe_segment(""));
}

TEST(MirrorUrls, RefusalsOfTheList) {
  const std::string fallback = "https://update.example/builds/sha256/" + digest;
  // The fallback alone is not enough: without at least one direct URL the list is refused.
  EXPECT_EQ(build_mirror_urls("/o/r", {fallback}, digest, hosts()).error(), ManagedError::invalid_source);
  EXPECT_EQ(build_mirror_urls("/o/r", {}, digest, hosts()).error(), ManagedError::invalid_source);
  const std::string direct = "https://code.example/o/r/releases/download/v1/a.zip";
  std::string upper = digest;
  // A single upper-case digit is enough to refuse the digest.
  upper[3] = 'A';
  EXPECT_EQ(build_mirror_urls("/o/r", {direct}, upper, hosts()).error(), ManagedError::invalid_manifest);
  EXPECT_EQ(build_mirror_urls("/o/r", {direct}, "sha256:" + digest, hosts()).error(),
            ManagedError::invalid_manifest);
  // A fallback listed with different text is not the fallback.
  auto urls =
      build_mirror_urls("/o/r", {direct, "https://UPDATE.example/builds/sha256/" + digest}, digest, hosts());
  ASSERT_TRUE(urls);
  // The direct URL and its two proxy forms. The fallback is matched by its exact text, so a host
  // in upper case does not count.
  EXPECT_EQ(urls->size(), 3u);
}

TEST(RedirectPolicy, OnlyFromTheCodeHostToItsAssetHosts) {
  // Dereferences the parse result unchecked, so it must be given a valid URL.
  auto u = [](const std::string& t) { return *url::parse(t); };
  const auto direct = u("https://code.example/o/r/releases/download/v1/a.zip");
  const auto asset = u("https://assets2.example/x");
  EXPECT_TRUE(check_asset_redirect(asset, {direct}, hosts()));
  EXPECT_TRUE(check_asset_redirect(u("https://code.example/y"), {direct}, hosts()));
  EXPECT_EQ(check_asset_redirect(u("https://evil.example/x"), {direct}, hosts()).error(),
            "untrusted asset redirect");
  EXPECT_FALSE(check_asset_redirect(u("https://assets1.example:444/x"), {direct}, hosts()));
  // The first URL of the chain decides: from a proxy or the update host, even a redirect to an
  // asset host is refused.
  EXPECT_FALSE(check_asset_redirect(asset, {u("https://p1.example/https://code.example/o")}, hosts()));
  EXPECT_FALSE(check_asset_redirect(asset, {u("https://update.example/builds/sha256/" + digest)}, hosts()));
  // The chain holds the URLs already visited. Four of them make this the fourth redirect, the last
  // one allowed; with five it would be the fifth.
  EXPECT_TRUE(check_asset_redirect(asset, {direct, asset, asset, asset}, hosts()));
  EXPECT_FALSE(check_asset_redirect(asset, {direct, asset, asset, asset, asset}, hosts()));
  // A Location is resolved against the URL that answered it.
  const auto relative = url::parse("/o/r/x", asset);
  ASSERT_TRUE(relative);
  EXPECT_TRUE(check_asset_redirect(*relative, {direct}, hosts()));
}

}  // namespace
}  // namespace quillmere::managed
