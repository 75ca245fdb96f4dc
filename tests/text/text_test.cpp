/*
 * Checks the text helpers with fixed inputs and expected results: version order, ASCII-only case
 * and trimming, hex and percent coding, splitting at Unicode white space, and UTF-8 names turned
 * into paths and back. The tests call free functions and share no state, so their order doesn't
 * matter. Non-ASCII input is mostly spelled as escaped bytes, since the results are compared byte
 * by byte.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/percent.hpp"
#include "text/utf8_path.hpp"
#include "text/version.hpp"
#include "text/white_space.hpp"

namespace quillmere::text {
namespace {

TEST(Version, Order) {
  struct Case {
    std::string a, b;
    std::optional<int> order;
  };
  // Number parts compare as numbers, so 1.10.0 is above 1.9.0 and rc.2 below rc.10. A pre-release
  // ranks below its release, a word identifier above a numeric one, and build metadata doesn't
  // count. If either side is no full version, there is no order at all.
  const Case cases[] = {
      {"1.0.1", "1.0.0", 1},
      {"1.0.0", "1.0.0", 0},
      {"0.9.9", "1.0.0", -1},
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-alpha", "1.0.0-1", 1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"v1.0.0", "1.0.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(Text, AsciiCaseIgnoresEverythingButAsciiLetters) {
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x84"), "content-type \xC3\x84");
  EXPECT_TRUE(iequals_ascii("ETag", "etag"));
  EXPECT_FALSE(iequals_ascii("\xC3\x84", "\xC3\xA4"));
  EXPECT_EQ(trim_header_space(" \tvalue\t \r\n"), "value");
  // Line breaks are stripped at the end only; a leading one stays.
  EXPECT_EQ(trim_header_space("\nvalue"), "\nvalue");
  EXPECT_EQ(trim_ascii_space("\v\f value \r\n"), "value");
}

TEST(Text, HexAndPercentEncodings) {
  // The explicit length keeps the leading zero byte, at which a C string would end.
  EXPECT_EQ(hex_lower(std::string_view("\x00\xAB\xff", 3)), "00abff");
  EXPECT_EQ(hex_upper("\x0f"), "0F");
  EXPECT_EQ(percent_encode("a b/~", is_unreserved), "a%20b%2F~");
  EXPECT_EQ(percent_encode("a b", is_unreserved, true), "a+b");
  // Malformed escapes pass through unchanged here, while form_decode refuses the whole input.
  EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
  EXPECT_EQ(form_decode("a+b%2f"), "a b/");
  EXPECT_EQ(form_decode("%4"), std::nullopt);
  EXPECT_EQ(form_decode("%g0"), std::nullopt);
}

TEST(Text, UnicodeWhiteSpace) {
  // U+3000 separates the first two pieces; U+00A0 and the tab after it count as one separator, so
  // there is no empty piece.
  const std::string line = "GET\xE3\x80\x80/cb\xC2\xA0\tHTTP/1.1";
  const auto pieces = split_white_space(line);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1], "/cb");
  // The result is the length in bytes of the white space at that offset: three for U+2028, zero
  // for none.
  EXPECT_EQ(white_space_at("\xE2\x80\xA8x", 0), 3u);
  EXPECT_EQ(white_space_at("x", 0), 0u);
  EXPECT_EQ(trim_white_space("\xC2\x85 token\xE2\x81\x9F\n"), "token");
}

TEST(Utf8Path, NamesRoundTripAndAWindowsLoneSurrogateIsNotUtf8) {
  for (std::string_view name : {"/games/plain", "/spiele/\xC3\x84rger", "/\xF0\x9F\x8E\xAE/x", ""}) {
    EXPECT_EQ(utf8_of(path_from_utf8(name)), name);
  }
#ifdef _WIN32
  // An unpaired surrogate takes the bytes of its code point, which no UTF-8 check lets through; a pair is the
  // one character it encodes.
  EXPECT_EQ(utf8_of(std::filesystem::path(L"/a\xD800")), "/a\xED\xA0\x80");
  EXPECT_EQ(utf8_of(std::filesystem::path(L"\xDC00/")), "\xED\xB0\x80/");
  EXPECT_EQ(utf8_of(std::filesystem::path(L"\xD83C\xDFAE")), "\xF0\x9F\x8E\xAE");
  // Two high surrogates form no pair, so each is written as its own three bytes.
  EXPECT_EQ(utf8_of(std::filesystem::path(L"\xD800\xD800")), "\xED\xA0\x80\xED\xA0\x80");
#endif
}

}  // namespace
}  // namespace quillmere::text
