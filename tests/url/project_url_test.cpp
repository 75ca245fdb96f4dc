/*
 * Checks which addresses are accepted as a project's page on one of two given hosts, and the
 * normal form they get. An accepted address is https, an owner, a project and at most a final wiki
 * or releases. The upstream variant narrows this to the first host and refuses the wiki, and a
 * last test covers the bytes allowed in one path segment. The hosts are passed to each call, so
 * the tests share nothing but two constants.
 */
#include "url/project_url.hpp"

#include <gtest/gtest.h>

namespace quillmere::url {
namespace {

constexpr std::string_view primary = "github.com";
constexpr std::string_view second = "gitee.com";

TEST(ProjectUrl, AcceptedAddressesAndTheirNormalForm) {
  // Scheme and host are lowered while the path keeps its case, since Owner and owner may differ
  // there. Port 443 is dropped however it is written, as 443, 0443 or an empty port.
  const std::pair<const char*, const char*> cases[] = {
      {"https://github.com/owner/project", "https://github.com/owner/project"},
      {"https://gitee.com/owner/project", "https://gitee.com/owner/project"},
      {"https://github.com/owner/project/wiki", "https://github.com/owner/project/wiki"},
      {"https://github.com/owner/project/releases", "https://github.com/owner/project/releases"},
      {"https://github.com/o/my.project_v2-beta", "https://github.com/o/my.project_v2-beta"},
      {"https://GitHub.COM/Owner/Project", "https://github.com/Owner/Project"},
      {"HTTPS://github.com/o/p", "https://github.com/o/p"},
      {"https://github.com:443/o/p", "https://github.com/o/p"},
      {"https://github.com:0443/o/p", "https://github.com/o/p"},
      {"https://github.com:/o/p", "https://github.com/o/p"},
      {"  https://github.com/o/p\n", "https://github.com/o/p"},  // surrounding controls are trimmed
  };
  for (auto [text, normal] : cases) {
    auto url = parse_project_url(text, primary, second);
    // Stops at the first refusal, because reading `normalized` from an empty optional would be
    // undefined.
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(url->normalized, normal);
  }
}

TEST(ProjectUrl, RefusedAddresses) {
  // Many of these would be repaired by a URL Standard parser: missing slashes, backslashes, dot
  // segments, a tab inside the host, or gi%74hub.com decoding to the right name. Here the text
  // must already be in shape, and only its ends are trimmed. A bare ? or # is refused even with
  // nothing after it, and the host must match as a whole, so a subdomain, a longer name or a
  // trailing dot fails.
  for (const char* text : {
           "https://github.com/owner",
           "https://github.com/owner/",
           "https://github.com/owner/project/",
           "https://github.com/owner/project/issues",
           "https://github.com/owner/project/wiki/page",
           "https://github.com/owner/project/wiki/",
           "https://github.com/owner/project/releases/latest",
           "https://github.com",
           "https://github.com/",
           "http://github.com/o/p",
           "ftp://github.com/o/p",
           "https:github.com/o/p",
           "https:/github.com/o/p",
           "https:\\\\github.com\\o\\p",
           "https://github.com/o/p?",
           "https://github.com/o/p?tab=readme",
           "https://github.com/o/p#readme",
           "https://github.com/o/p#",
           "https://user@github.com/o/p",
           "https://user:pw@github.com/o/p",
           "https://:pw@github.com/o/p",
           "https://github.com:8443/o/p",
           "https://github.com:99999/o/p",
           "https://github.com:x/o/p",
           "https://github.com/my owner/p",
           "https://github.com/~owner/p",
           "https://github.com/o%41/p",
           "https://github.com/%6F/p",
           "https://github.com/ow\xc3\xa9/p",
           "https://gi%74hub.com/o/p",
           "https://api.github.com/o/p",
           "https://evilgithub.com/o/p",
           "https://github.com.evil.com/o/p",
           "https://github.com./o/p",
           "https://github.com/./p",
           "https://github.com/o/../p",
           "https://github.com/x/../o/p",
           "https://git\thub.com/o/p",
           "https://github.com/o/p\t/wiki",
           "https://github.com//o/p",
           "",
           "github.com/o/p",
       }) {
    EXPECT_FALSE(parse_project_url(text, primary, second).has_value()) << text;
  }
}

TEST(ProjectUrl, UpstreamSourcesLieOnThePrimaryHostAndAreNoWiki) {
  EXPECT_TRUE(parse_upstream_project_url("https://github.com/o/p", primary, second));
  EXPECT_TRUE(parse_upstream_project_url("https://github.com/o/p/releases", primary, second));
  EXPECT_FALSE(parse_upstream_project_url("https://github.com/o/p/wiki", primary, second));
  EXPECT_FALSE(parse_upstream_project_url("https://gitee.com/o/p", primary, second));
  // The host decides first: a releases page is fine on the first host but not on the second.
  EXPECT_FALSE(parse_upstream_project_url("https://gitee.com/o/p/releases", primary, second));
}

TEST(ProjectUrl, SegmentBytes) {
  EXPECT_TRUE(valid_project_segment("A-z_0.9"));
  // The element type is spelled out because a braced list mixing literals and a string_view has
  // none that can be deduced. The explicit length 2 keeps the zero byte in the last entry; as a C
  // string it would be just "a", a valid segment.
  for (std::string_view bad : std::initializer_list<std::string_view>{
           "", " ", "a b", "a~", "a%", "a/b", "\xc3\xa9", std::string_view("a\0", 2)}) {
    EXPECT_FALSE(valid_project_segment(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillmere::url
