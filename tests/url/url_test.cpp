// The URL Standard cases where it differs from RFC 3986, and the serialisation of what was parsed.
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace quillmere::url {
namespace {

TEST(UrlParse, TableOfStandardCases) {
  struct Case {
    // One host is split into two adjacent literals because a hex escape takes in every hex digit
    // after it, and the c of "cher" would be one.
    std::string_view input;
    std::string_view href;  // empty: parsing fails
  } cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://Example.COM:443/a/./b/../c?q=1 2#f g", "https://example.com/a/c?q=1%202#f%20g"},
      {"https:///h/x", "https://h/x"},
      {"https:\\\\h\\a\\b", "https://h/a/b"},
      {"https:h/p", "https://h/p"},
      {" \t https://h/\na\tb\r ", "https://h/ab"},
      {"https://@h/", "https://h/"},
      {"https://:@h/", "https://h/"},
      {"https://u:p@h/", "https://u:p@h/"},
      {"https://:pw@h/", "https://:pw@h/"},
      {"https://a@b@h/", "https://a%40b@h/"},
      {"https://h:8443/", "https://h:8443/"},
      {"https://h:65536/", ""},
      {"https://h:x/", ""},
      {"https://", ""},
      {"https://u@/", ""},
      {"https://h%20x/", ""},
      {"https://h<x/", ""},
      {"https://1.2.3.999/", ""},
      {"https://1.2.3.4/", "https://1.2.3.4/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://4294967295/", "https://255.255.255.255/"},
      {"https://4294967296/", ""},
      {"https://[::1]:8080/", "https://[::1]:8080/"},
      {"https://[2001:db8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
      {"https://[1:2:3]/", ""},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"https://h/%2e%2E/x/..", "https://h/"},
      {"https://h/a b<c>{d}", "https://h/a%20b%3Cc%3E%7Bd%7D"},
      {"https://h/?'", "https://h/?%27"},
      {"http://h/", "http://h/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"no-scheme/path", ""},
      {"1https://h/", ""},
  };
  for (const auto& c : cases) {
    auto u = parse(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(u) << c.input << " parsed as " << (u ? u->href() : "");
    } else {
      ASSERT_TRUE(u) << c.input << ": " << u.error().message;
      EXPECT_EQ(u->href(), c.href) << c.input;
    }
  }
}

// An empty user name doesn't hide the password after the colon. The host is lowered, and 444 is
// kept because it isn't the default port of https.
TEST(UrlParse, CredentialsAndPortAreReadApart) {
  auto u = parse("https://:secret@Host.example:444/p");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "");
  EXPECT_EQ(u->password, "secret");
  EXPECT_EQ(u->host, "host.example");
  EXPECT_EQ(u->port, 444);
}

TEST(UrlParse, RelativeReferencesAgainstABase) {
  auto base = parse("https://h.example/a/b/c?x#y");
  ASSERT_TRUE(base);
  // A relative path replaces what follows the base's last slash, so d gives /a/b/d and ../d climbs
  // to /a/d. A lone query keeps the base's path, and a lone fragment keeps its query too. The
  // base's own fragment y is never carried over.
  struct Case {
    std::string_view input, href;
  } cases[] = {
      {"d", "https://h.example/a/b/d"},
      {"../d", "https://h.example/a/d"},
      {"/d?q", "https://h.example/d?q"},
      {"//other.example/p", "https://other.example/p"},
      {"?z", "https://h.example/a/b/c?z"},
      {"#z", "https://h.example/a/b/c?x#z"},
      {"https://third.example", "https://third.example/"},
  };
  for (const auto& c : cases) {
    auto u = parse(c.input, *base);
    // Stops here on failure, since the next line dereferences the result.
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
  }
}

}  // namespace
}  // namespace quillmere::url
