// Failed replies to account error codes: the body's recognised code before the status; path segments.
#include "account/account_errors.hpp"

#include <gtest/gtest.h>

namespace quillmere::account {
namespace {

// Checks the two pure helpers behind the account commands: one turns a failed reply's status and
// body into an error code, the other escapes one path segment.
TEST(AccountErrors, BodyCodeDecidesBeforeTheStatus) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    std::string_view code;
  };
  // A body wins just when it parses and its error is a recognised code: 503 with rate_limited
  // gives rate-limited, but 500 with text after the object falls back to http-error.
  // "unauthorized" is no such body code, so 403 stays forbidden.
  const Case cases[] = {
      {401, "", "unauthorized"},
      {403, "", "forbidden"},
      {404, "{}", "not-found"},
      {409, "", "conflict"},
      {412, "", "precondition-failed"},
      {429, "", "rate-limited"},
      {400, "", "http-error"},
      {500, "", "http-error"},
      {302, "", "http-error"},
      {503, R"({"error":"rate_limited"})", "rate-limited"},
      {400, R"({"error":"invalid_grant"})", "http-error"},
      {401, R"({"error":"invalid_grant"})", "unauthorized"},
      {403, R"({"error":"unauthorized"})", "forbidden"},
      {200, R"({"error":"account_frozen"})", "account-frozen"},
      {404, R"({"error":"notice_required"})", "notice-required"},
      {500, R"({"error":"registration_closed"})", "registration-closed"},
      {429, R"({"error":"Rate_Limited"})", "rate-limited"},
      {500, R"({"error":"rate_limited"} x)", "http-error"},
      {500, R"({"error":5})", "http-error"},
      {404, R"({"error":null})", "not-found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_account_api_error(c.status, c.body), c.code) << c.status << c.body;
}

TEST(AccountErrors, PathSegmentsAreFullyEncoded) {
  EXPECT_EQ(encode_path_segment("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(encode_path_segment("Az09-._~"), "Az09-._~");
  // Escaping works per UTF-8 byte: one é is two bytes and becomes %C3%A9.
  EXPECT_EQ(encode_path_segment("\xC3\xA9?#%"), "%C3%A9%3F%23%25");
  // Dots are unreserved and pass through, so this function alone does not refuse a dot segment.
  EXPECT_EQ(encode_path_segment(".."), "..");
}

}  // namespace
}  // namespace quillmere::account
