/*
 * Checks how JSON text is decoded into C++ types and encoded back through the Schema and Variants
 * specialisations defined here. The test types come first, then their specialisations, then tests
 * that go through decode_text and encode. Most checks pin the exact error text, so a reworded
 * message in the decoder fails here. The specialisations have to stay ahead of the tests, because
 * a template must be specialised before its first use.
 */
#include <gtest/gtest.h>

#include "json/schema.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::json {
namespace test {

enum class Color { red, green, blue };

struct Variant {
  std::string id;
  std::optional<std::string> target;
  std::vector<std::uint16_t> sizes;
};

struct Strict {
  bool on = false;
  std::uint8_t level = 0;
};

}  // namespace test

// The names are the JSON spellings. Their order here is also the order in which the unknown
// variant message lists them.
template <>
struct Variants<test::Color> {
  static constexpr std::array value = {std::pair{std::string_view("red"), test::Color::red},
                                       std::pair{std::string_view("green"), test::Color::green},
                                       std::pair{std::string_view("blue"), test::Color::blue}};
};

template <>
struct Schema<test::Variant> {
  // Positional{1, 3} lets an array of one to three elements stand for the record, in the order of
  // the fields. A missing target or sizes is accepted, but null is accepted for target only. Both
  // are left out of the output when they hold nothing, and keys not listed here are ignored.
  static constexpr auto value =
      record<test::Variant>("Variant", Positional{1, 3}, Unknown::skip, field<&test::Variant::id>("id"),
                            field<&test::Variant::target>("target", Read::optional, Write::omit_if_absent),
                            field<&test::Variant::sizes>("sizes", Read::defaulted, Write::omit_if_empty));
};

template <>
struct Schema<test::Strict> {
  // The strict counterpart: an array must have exactly two elements, both keys are required, and
  // an unlisted key is an error.
  static constexpr auto value =
      record<test::Strict>("Strict", Positional{2, 2}, Unknown::refuse, field<&test::Strict::on>("on"),
                           field<&test::Strict::level>("level"));
};

namespace {

// Returns a fixed marker on success, so a single string comparison covers both outcomes and a
// failure shows which message came instead.
template <class T>
std::string error_of(std::string_view text) {
  auto r = decode_text<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(JsonSchema, ReaderDetailTexts) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Scalars are quoted with their value and containers only by kind. 2.0 keeps its point, so the
  // message still tells a float from an integer.
  const Case strings[] = {
      {"null", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"-5", "invalid type: integer `-5`, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected a string"},
      {"2.0", "invalid type: floating point `2.0`, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
  };
  for (const auto& c : strings) EXPECT_EQ(error_of<std::string>(c.text), c.expected) << c.text;

  // A number of the right kind but out of range is an invalid value (300, -1); anything that is
  // not an integer is an invalid type. Strings are quoted with their escapes put back.
  const Case u8s[] = {
      {"300", "invalid value: integer `300`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
      {"1.5", "invalid type: floating point `1.5`, expected u8"},
      {"\"3\"", "invalid type: string \"3\", expected u8"},
      {"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected u8"},
      {"null", "invalid type: null, expected u8"},
  };
  for (const auto& c : u8s) EXPECT_EQ(error_of<std::uint8_t>(c.text), c.expected) << c.text;
  EXPECT_EQ(error_of<std::uint8_t>("255"), "<ok>");
  EXPECT_EQ(error_of<std::int64_t>("-9223372036854775808"), "<ok>");
  // 2^63, one past the largest i64. It still parses as an integer, so the refusal comes from the
  // range check of the target type.
  EXPECT_EQ(error_of<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64");

  EXPECT_EQ(error_of<bool>("1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(error_of<std::vector<std::string>>("\"a\""), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(error_of<std::filesystem::path>("1"), "invalid type: integer `1`, expected path string");
}

TEST(JsonSchema, Enumerations) {
  EXPECT_EQ(*decode_text<test::Color>("\"green\""), test::Color::green);
  // A variant can also be written as an object with a single key, whose value must then be null.
  EXPECT_EQ(*decode_text<test::Color>(R"({"blue":null})"), test::Color::blue);
  EXPECT_EQ(error_of<test::Color>("\"pink\""),
            "unknown variant `pink`, expected one of `red`, `green`, `blue`");
  EXPECT_EQ(error_of<test::Color>("7"), "invalid type: integer `7`, expected string or map");
  EXPECT_EQ(error_of<test::Color>("[]"), "invalid type: sequence, expected string or map");
  // Only the refusal is checked for these two; their wording is not pinned.
  EXPECT_NE(error_of<test::Color>(R"({"red":null,"blue":null})"), "<ok>");
  EXPECT_NE(error_of<test::Color>(R"({"red":1})"), "<ok>");
  EXPECT_EQ(*encode(test::Color::blue), "\"blue\"");
}

TEST(JsonSchema, RecordsReadByKeyOrPosition) {
  // Covers several rules at once: unknown keys are skipped even with nested values, id2 is not
  // mistaken for id, a null target reads as absent, and a missing sizes as empty. Encoding then
  // leaves only id.
  auto v = decode_text<test::Variant>(R"({"extra":[1,{"x":2}],"target":null,"id":"a","id2":1})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->id, "a");
  EXPECT_FALSE(v->target);
  EXPECT_EQ(*encode(*v), R"({"id":"a"})");

  auto p = decode_text<test::Variant>(R"(["a","t",[1,2]])");
  ASSERT_TRUE(p);
  EXPECT_EQ(*encode(*p), R"({"id":"a","target":"t","sizes":[1,2]})");
  EXPECT_TRUE(decode_text<test::Variant>(R"(["a"])"));

  // An error inside a value is reported as soon as it is met: in the last case the wrong type of
  // the first id wins over the repeated key. 70000 is past the u16 limit of 65535.
  struct Case {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {R"({"target":"t"})", "missing field `id`"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","sizes":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","sizes":[70000]})", "invalid value: integer `70000`, expected u16"},
      {R"([])", "invalid length 0, expected struct Variant with 3 elements"},
      {R"(["a","t",[],4])", "invalid length 4, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct Variant"},
      {R"({"id":5,"id":"b"})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<test::Variant>(c.text), c.expected) << c.text;
}

TEST(JsonSchema, RefusingRecords) {
  // Two names are joined with "or"; the three colours above are listed after "one of".
  EXPECT_EQ(error_of<test::Strict>(R"({"on":true,"level":1,"mode":2})"),
            "unknown field `mode`, expected `on` or `level`");
  EXPECT_EQ(error_of<test::Strict>(R"([true])"), "invalid length 1, expected struct Strict with 2 elements");
  EXPECT_EQ(error_of<test::Strict>(R"({"on":true})"), "missing field `level`");
  EXPECT_EQ(*encode(*decode_text<test::Strict>("[false,7]")), R"({"on":false,"level":7})");
}

TEST(JsonSchema, MapsSortAndKeepTheLaterDuplicate) {
  using Map = std::map<std::string, int>;
  auto m = decode_text<Map>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*encode(*m), R"({"a":2,"b":3})");
  // The replaced entry does not excuse the later one: each value is decoded, so the bad second b
  // fails the whole map.
  EXPECT_EQ(error_of<Map>(R"({"b":1,"b":"x"})"), "invalid type: string \"x\", expected i32");
}

TEST(JsonSchema, PathsThatAreNotUtf8CannotBeWritten) {
#ifdef _WIN32
  // A Windows name is UTF-16: what cannot be written is a lone surrogate.
  auto bad = encode(std::filesystem::path(L"/tmp/\xd800"));
#else
  // The byte 0xff occurs nowhere in UTF-8, yet it is allowed in a POSIX file name.
  auto bad = encode(std::filesystem::path("/tmp/\xff"));
#endif
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(*encode(text::path_from_utf8("/tmp/é")), "\"/tmp/é\"");
}

}  // namespace
}  // namespace quillmere::json
