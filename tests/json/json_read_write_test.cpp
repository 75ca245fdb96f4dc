/*
 * Checks the JSON reader, the writer and the UTF-8 check on fixed examples. Most tests compare
 * exact text or a parsed value, and the float and string tests also feed the written text back to
 * the reader, so the two halves must agree with each other. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/read.hpp"
#include "json/write.hpp"

namespace quillmere::json {
namespace {

TEST(JsonRead, KeepsMemberOrderAndRepeatedKeys) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[2].key, "b");
  // Lookup by key gives the last of the repeated members, 3 and not 1, while the object itself
  // still holds both.
  EXPECT_EQ(v->find("b")->as_integer().magnitude, 3u);
  EXPECT_EQ(to_string(*v), R"({"b":1,"a":2,"b":3})");
}

TEST(JsonRead, TellsIntegersFromFloats) {
  struct Case {
    const char* text;
    Kind kind;
  } cases[] = {
      {"0", Kind::integer},
      {"-0", Kind::integer},
      {"18446744073709551615", Kind::integer},
      {"-9223372036854775808", Kind::integer},
      {"18446744073709551616", Kind::floating},  // beyond u64: a float, as any lexer does
      {"1.0", Kind::floating},
      {"1e2", Kind::floating},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // This is 2^64 - 1, the largest magnitude kept as an integer; one more is read as a float in the
  // table above.
  EXPECT_EQ(parse("18446744073709551615")->as_integer().magnitude, std::numeric_limits<std::uint64_t>::max());
  auto minus_zero = parse("-0")->as_integer();
  EXPECT_EQ(minus_zero.magnitude, 0u);
}

TEST(JsonRead, RefusesWhatAStrictReaderMust) {
  const char* refused[] = {
      "\xEF\xBB\xBF{}",        // byte-order mark
      "{} x",                  // trailing text
      "{}{}",                  // a second value
      "",                      // nothing
      "   ",                   // only white space
      "{\"a\":1,}",            // trailing comma
      "[1,]",                  //
      "'a'",                   // single quotes
      "\"\xC3\x28\"",          // ill-formed UTF-8
      "\"\\ud800\"",           // lone surrogate
      "1e400",                 // overflows a double
      "NaN",                   //
      "\"a\x01\"",             // raw control character
      "{\"a\" 1}",             //
      "/* c */ 1",             // comments
      "\f1",                   // form feed is not JSON white space
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse(text)) << text;
  }
  // The counterpart of the form feed case: the four JSON white space characters are accepted on
  // both sides of the value.
  EXPECT_TRUE(parse(" \t\r\n{} \t\r\n"));
}

TEST(JsonRead, StopsAtNestingDepth128) {
  // Builds balanced arrays, for example [[]] for depth 2, so that depth is the one thing that can
  // be refused.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // Very deep input fails fast rather than exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

// The form changes with size: 1e15 is written out in full and 1e16 with an exponent; 0.00001 is
// written out and 0.000001 becomes 1e-6. Whole values written out keep their .0, so they read back
// as floats and not integers.
TEST(JsonWrite, FloatsInShortestFormKeepingTheDecimalPoint) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {60.0, "60.0"},       {0.1, "0.1"},
      {-2.5, "-2.5"},       {0.0, "0.0"},
      {-0.0, "-0.0"},       {1e16, "1e16"},
      {1e15, "1000000000000000.0"}, {123456789.125, "123456789.125"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},   {1e300, "1e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_float(c.value, out);
    EXPECT_EQ(out, c.text);
    // Infinity and NaN are written as null, which holds no number to read back.
    if (std::isfinite(c.value)) {
      // Since -0.0 == 0.0, this comparison does not see a lost sign; the text comparison above
      // does.
      EXPECT_EQ(parse(out)->as_number(), c.value) << out;
    }
  }
}

TEST(JsonWrite, EscapesStrings) {
  std::string out;
  write_string("a\"b\\c\b\f\n\r\t\x01\x1f\x7f é 中", out);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é 中\"");
  EXPECT_EQ(parse(out)->as_string(), "a\"b\\c\b\f\n\r\t\x01\x1f\x7f é 中");
}

// Unlike write_float, this form uses no exponent at either end: 1.5e-7 becomes 0.00000015 here and
// stays 1.5e-7 there.
TEST(JsonWrite, DisplayFloatIsPositional) {
  EXPECT_EQ(display_float(1.5), "1.5");
  EXPECT_EQ(display_float(2.0), "2.0");
  EXPECT_EQ(display_float(1e20), "100000000000000000000.0");
  EXPECT_EQ(display_float(1.5e-7), "0.00000015");
}

TEST(JsonUtf8, Validates) {
  EXPECT_TRUE(is_valid_utf8("plain é 中 😀"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  // The first two bytes of a three-byte character: E4 B8 AD would be 中.
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));      // truncated
}

}  // namespace
}  // namespace quillmere::json
