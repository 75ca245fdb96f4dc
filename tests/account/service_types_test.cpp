// Reading the service's replies strictly and writing every key of the documents handed on.
#include "account/service_types.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere::account {
namespace {

// Feeds literal JSON texts to the reply readers and compares the exact text that the writers
// append to a string. The first test takes replies that must be accepted, the second takes replies
// where one broken rule must fail the whole read, and the third goes the other way, from filled
// structs to JSON. The readers return a result that holds either the parsed reply or an error with
// a message. The tests share no state, so their order does not matter.
template <class R>
std::string error_text(const R& r) {
  return r ? std::string("<ok>") : r.error().message;
}

TEST(AccountServiceTypes, RepliesReadWithTheirRules) {
  // A null error and an absent one both read as no error. Unknown keys are skipped whatever they
  // hold, here an array with an object inside.
  EXPECT_FALSE(read_api_error_reply("{\"error\":null}")->error);
  EXPECT_FALSE(read_api_error_reply("{}")->error);
  EXPECT_EQ(read_api_error_reply("{\"error\":\"rate_limited\",\"x\":[1,{}]}")->error, "rate_limited");

  auto token = read_token_reply(R"({"accessToken":"a","refreshToken":"r","expiresIn":3600})");
  // An ASSERT, because the lines below dereference the result and need a successful read.
  ASSERT_TRUE(token);
  EXPECT_EQ(token->refresh_token, "r");
  EXPECT_EQ(token->expires_in, 3600u);

  auto me = read_me_reply(R"({"id":"u1"})");
  ASSERT_TRUE(me);
  EXPECT_FALSE(me->email_hint || me->account_code || me->csrf_token);

  auto status = read_auth_status_reply(R"({"enabled":true,"nativeLogin":false,"other":1})");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->enabled);
  EXPECT_FALSE(status->native_login);

  // The integer 8 is accepted for a floating-point field and reads as 8.0.
  auto devices = read_devices_reply(R"({"items":[{"id":"d","name":"n","vramGb":8,"unknown":{"a":[]}}]})");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->items.size(), 1u);
  EXPECT_EQ(devices->items[0].vram_gb, 8.0);

  auto follows = read_follows_reply(R"({"items":[{"projectId":"p","version":3},{"projectId":"q"}]})");
  ASSERT_TRUE(follows);
  EXPECT_EQ(follows->items[0].version, 3u);
  EXPECT_FALSE(follows->items[1].version);
}

TEST(AccountServiceTypes, AnyBrokenRuleRejectsTheWholeDocument) {
  struct Case {
    std::string_view body;
    // An empty text is found at position 0 of any message, so such rows check only that the read
    // fails.
    std::string_view expect;  // a part of the message
  };
  const Case tokens[] = {
      {R"({"accessToken":"a","refreshToken":"r","expiresIn":3600.5})", "expected u64"},
      {R"({"accessToken":"a","refreshToken":"r","expiresIn":-1})", "u64"},
      {R"({"accessToken":"a","refreshToken":"r"})", "missing field `expiresIn`"},
      {R"({"accessToken":"a","accessToken":"b","refreshToken":"r","expiresIn":1})",
       "duplicate field `accessToken`"},
      {R"({"accessToken":null,"refreshToken":"r","expiresIn":1})", "invalid type: null"},
      {R"({"accessToken":"a","refreshToken":"r","expiresIn":1} x)", ""},
      {R"([])", ""},
  };
  for (const auto& c : tokens) {
    auto r = read_token_reply(c.body);
    EXPECT_FALSE(r) << c.body;
    if (!r) {
      EXPECT_NE(r.error().message.find(c.expect), std::string::npos) << c.body << ": " << r.error().message;
    }
  }
  EXPECT_FALSE(read_auth_status_reply(R"({"enabled":true})"));
  // The second device has no name, and that rejects the valid first one too: no partial list comes
  // back.
  EXPECT_FALSE(read_devices_reply(R"({"items":[{"id":"d","name":"n"},{"id":"e"}]})"));
  EXPECT_FALSE(read_native_start_reply(R"({"authorizationUrl":"https://x/identity/"})"));
  // An optional field may be absent, but a value of the wrong type still fails.
  EXPECT_FALSE(read_me_reply("{\"id\":\"u\",\"emailHint\":5}"));
}

TEST(AccountServiceTypes, WrittenDocumentsCarryEveryKey) {
  std::string out;
  write_account_profile(AccountProfile::from(*read_me_reply(R"({"id":"u1","csrfToken":"secret-csrf"})")),
                        out);
  // The CSRF token stays in the core.
  EXPECT_EQ(out, R"({"id":"u1","emailHint":null,"accountCode":null,"csrfToken":null})");

  // The same string is reused, so it is emptied to compare one document at a time.
  out.clear();
  write_follow_item(FollowItem{"p", std::nullopt}, out);
  EXPECT_EQ(out, R"({"projectId":"p","version":null})");

  out.clear();
  // JSON has no NaN, so vramGb is written as null, just like the empty optionals. The quotes in
  // the name and the etag come out escaped.
  DeviceRecord record{"d",          "Desk \"1\"", "cpu", std::nullopt, NAN, 16.5,
                      std::nullopt, std::nullopt, 2,     "\"e\""};
  write_device_record(record, out);
  EXPECT_EQ(
      out,
      R"({"id":"d","name":"Desk \"1\"","cpu":"cpu","gpu":null,"vramGb":null,"ramGb":16.5,"storage":null,)"
      R"("target":null,"version":2,"etag":"\"e\""})");
}

}  // namespace
}  // namespace quillmere::account
