// The three catalog commands through the headless runner, against the fake service on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "json/write.hpp"

namespace quillmere::catalog {
namespace {

using fake_service::Fault;
using fake_service::Response;

// Sends catalog commands through a runner process to a fake server and checks both ends: the JSON
// reply the caller gets and the requests the server logged. The test class adds the routes and
// starts the server before a test body runs, and runner() then points a new process at its origin.
// Scripted responses are used up in order, one per request, before the normal route answers again.
// Counting log entries is how the tests tell a retry from a final answer.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLMERE_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the text as a JSON string with its quotes, so an ETag, which contains quotes itself, can
// be spliced into arguments and expected replies.
std::string as_json(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// Borrows the lookup of fake_service::Request by copying the logged headers into one. An absent
// header gives nullopt, which the ETag test must tell apart from a header sent empty.
std::optional<std::string> header(const fake_service::LoggedRequest& r, std::string_view name) {
  fake_service::Request req;
  req.headers = r.headers;
  return req.header(name);
}

class CatalogCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_service::add_catalog_routes(server);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_EQ(server.start(), std::nullopt);
  }
  // An empty origin means the fixture's own server. Both spellings of the no-proxy variable are
  // set so that a proxy configured on the test machine does not take the loopback requests.
  testing::BridgeProcess runner(std::string origin = {}) {
    return testing::BridgeProcess({"--service-origin", origin.empty() ? server.origin() : origin},
                                  {"no_proxy=*", "NO_PROXY=*"});
  }
  fake_service::Server server;
};

TEST_F(CatalogCommands, BootstrapAnswers200ThenThe304OfItsOwnEtag) {
  auto p = runner();
  // The tag comes from the raw fixture, which is the body served, not from the expected
  // write-back.
  const std::string tag = fake_service::etag_of(fixture("bootstrap-full.json"));
  auto first = p.call("get_bootstrap", "{}");
  ASSERT_TRUE(first.ok) << first.text;
  // The reply is compared as one string, so member order and number format count as well as the
  // values.
  EXPECT_EQ(first.text, R"({"status":200,"etag":)" + as_json(tag) + R"(,"value":)" +
                            fixture("bootstrap-full.expected.json") + "}");
  auto second = p.call("get_bootstrap", R"({"etag":)" + as_json(tag) + R"(,"lang":"en"})");
  // A 304 carries the tag but a null value, so the caller has to keep the document it already
  // holds.
  EXPECT_EQ(second.text, R"({"status":304,"etag":)" + as_json(tag) + R"(,"value":null})");

  auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  // With no lang argument the request asks for zh; the second call shows en replacing it.
  EXPECT_EQ(log[0].target, "/api/v1/launcher/bootstrap?lang=zh&fallback=1&hardware=1");
  EXPECT_EQ(header(log[0], "If-None-Match"), std::nullopt);
  EXPECT_EQ(header(log[0], "User-Agent"), "Quillmere/1.0.0");
  EXPECT_EQ(header(log[0], "Accept-Encoding"), std::nullopt);
  EXPECT_EQ(log[1].target, "/api/v1/launcher/bootstrap?lang=en&fallback=1&hardware=1");
  EXPECT_EQ(header(log[1], "If-None-Match"), tag);
  // Every bootstrap request runs on a newly built client, so on a new connection.
  EXPECT_NE(log[0].connection, log[1].connection);
}

// A tag that may not be sent is dropped silently and the command still succeeds, whereas an
// argument of the wrong type is an error. A tab is kept; the delete character and a non-ASCII
// letter cause a drop.
TEST_F(CatalogCommands, EtagArgumentIsSentDroppedOrEmptyByItsRules) {
  auto p = runner();
  const std::string tab_and_quotes = "W/\"a\tb\"";
  // The longest tag that is sent: 512 characters go out, and the row with one more expects no
  // header.
  const std::string max(512, 'e');
  struct Case {
    std::string args;
    // Here nullopt means no If-None-Match at all, and an empty string means the header is present
    // with an empty value.
    std::optional<std::string> sent;
  } cases[] = {
      {R"({"etag":null})", std::nullopt},
      {R"({"etag":""})", ""},
      {R"({"etag":)" + as_json(tab_and_quotes) + "}", tab_and_quotes},
      {R"({"etag":)" + as_json(max) + "}", max},
      {R"({"etag":)" + as_json(max + "e") + "}", std::nullopt},
      {R"({"etag":"a\u007fb"})", std::nullopt},
      {R"({"etag":"caf\u00e9"})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared for each row so that the size check below counts this row's request alone.
    server.clear_log();
    auto r = p.call("get_bootstrap", c.args);
    EXPECT_TRUE(r.ok) << c.args << " " << r.text;
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u) << c.args;
    EXPECT_EQ(header(log[0], "If-None-Match"), c.sent) << c.args;
  }
  auto bad = p.call("get_bootstrap", R"({"etag":5})");
  EXPECT_EQ(bad.error(),
            "invalid args `etag` for command `get_bootstrap`: invalid type: integer `5`, expected a string");
  auto lang = p.call("get_bootstrap", R"({"lang":"fr"})");
  EXPECT_EQ(lang.error(),
            "invalid args `lang` for command `get_bootstrap`: unknown variant `fr`, expected `zh` or `en`");
}

TEST_F(CatalogCommands, AStallBeforeTheHeadAnswersTimeoutWithinTheBudget) {
  auto p = runner();
  server.script("/api/v1/launcher/bootstrap", {Response::with_fault(Fault::stall_before_head)});
  const auto start = std::chrono::steady_clock::now();
  auto r = p.call("get_bootstrap", "{}");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error(), "timeout");
  // The lower bound shows that the runner really waited instead of failing early; the upper bound
  // shows that the wait did not start over.
  EXPECT_GE(elapsed, std::chrono::seconds(19));
  EXPECT_LT(elapsed, std::chrono::seconds(24));
  EXPECT_EQ(server.log().size(), 1u);  // the budget was spent: no second attempt
}

TEST_F(CatalogCommands, ARefusedPortAnswersNetworkUnavailable) {
  // Nothing listens on this port, so the connection itself fails and no HTTP status exists to
  // report.
  auto p = runner("https://127.0.0.1:" + std::to_string(fake_service::unused_port()));
  EXPECT_EQ(p.call("get_bootstrap", "{}").error(), "network-unavailable");
  EXPECT_EQ(p.call("get_news", "{}").error(), "network-unavailable");
}

TEST_F(CatalogCommands, AFailedFirstAttemptIsRetriedOnANewConnection) {
  auto p = runner();
  // One fault is scripted, so the second attempt falls through to the normal route and gets the
  // feed.
  server.script("/api/news", {Response::with_fault(Fault::reset)});
  auto r = p.call("get_news", R"({"lang":"en","category":"tech_bench"})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"status":200,"etag":)" + as_json(fake_service::etag_of(fixture("news-feed.json"))) +
                        R"(,"value":)" + fixture("news-feed.expected.json") + "}");
  auto log = server.log_for("/api/news");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/api/news?lang=en&category=tech_bench");
  EXPECT_EQ(log[1].target, log[0].target);
  EXPECT_NE(log[0].connection, log[1].connection);
  // Both connections were accepted, so the first attempt did reach the server before it was reset.
  EXPECT_EQ(server.accepted(), 2u);
}

// Six scripted responses meet six calls in order. A 503 or 301 is a result with a null value,
// while an empty body, text after the document and a negative total are errors; none of them
// causes another request.
TEST_F(CatalogCommands, RepliesThatArriveAreResultsAndNeverRetried) {
  auto p = runner();
  Response odd_tag = Response::json(fixture("news-feed.json"));
  // The two bytes are one UTF-8 letter outside ASCII. Such a tag is reported as null, yet the body
  // is still read and returned.
  odd_tag.headers.emplace_back("ETag", "\"caf\xC3\xA9\"");
  Response two_tags = Response::text(503);
  two_tags.headers.emplace_back("ETag", "\"first\"");
  // With two ETag headers the first one is reported.
  two_tags.headers.emplace_back("ETag", "\"second\"");
  server.script("/api/news", {two_tags, Response::redirect(301, server.origin() + "/elsewhere"), odd_tag,
                              Response::json(""), Response::json("{} x"), Response::json(R"({"total":-1})")});
  EXPECT_EQ(p.call("get_news", "{}").text, R"({"status":503,"etag":"\"first\"","value":null})");
  EXPECT_EQ(p.call("get_news", "{}").text, R"({"status":301,"etag":null,"value":null})");
  auto odd = p.call("get_news", "{}");
  EXPECT_TRUE(odd.text.starts_with(R"({"status":200,"etag":null,"value":{"items":[)")) << odd.text;
  EXPECT_EQ(p.call("get_news", "{}").error(), "invalid-response");
  EXPECT_EQ(p.call("get_news", "{}").error(), "invalid-response");
  EXPECT_EQ(p.call("get_news", "{}").error(), "invalid-response");
  EXPECT_EQ(server.log_for("/api/news").size(), 6u);
  // The redirect target lies on the same server, so an empty log for it proves that the redirect
  // was not followed.
  EXPECT_TRUE(server.log_for("/elsewhere").empty());
}

TEST_F(CatalogCommands, BrokenBodiesAreInvalidResponses) {
  auto p = runner();
  Response cut = Response::json(fixture("bootstrap-full.json"));
  cut.fault = Fault::short_body;
  cut.cut_after = 100;
  // Copied from cut, so it breaks off after the same 100 bytes but with a reset.
  Response reset = cut;
  reset.fault = Fault::reset_mid_body;
  server.script("/api/v1/launcher/bootstrap", {cut, reset, Response::with_fault(Fault::broken_chunked),
                                               Response::json(std::string(33 * 1024 * 1024, ' ') + "{}")});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.call("get_bootstrap", "{}").error(), "invalid-response") << i;
  // Four calls made four requests: a failure in the body is final, unlike the reset in the retry
  // test above.
  EXPECT_EQ(server.log().size(), 4u);
}

TEST_F(CatalogCommands, NewsCategoryIsCheckedBeforeAnythingIsSent) {
  auto p = runner();
  // An empty string, other letter case and a trailing blank are all refused. Null is different: it
  // means no category, and the query then leaves the parameter out.
  for (std::string_view bad :
       {R"({"category":""})", R"({"category":"VZK_NEWS"})", R"({"category":"vzk_news "})"}) {
    EXPECT_EQ(p.call("get_news", bad).error(), "invalid-news-category") << bad;
  }
  EXPECT_TRUE(server.log().empty());
  EXPECT_TRUE(p.call("get_news", R"({"category":null})").ok);
  EXPECT_EQ(server.log().back().target, "/api/news?lang=zh");
}

TEST_F(CatalogCommands, BuildPackagesRequestAndItsArgumentRules) {
  auto p = runner();
  auto r = p.call("get_build_packages", R"({"buildId":"b-1"})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"status":200,"etag":)" +
                        as_json(fake_service::etag_of(fixture("packages-b-1.json"))) + R"(,"value":)" +
                        fixture("packages-b-1.expected.json") + "}");
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target,
            "/api/v1/launcher/builds/b-1/packages?variants=1&fallback=1&mirror=1&history=1&diagnostics=1");
  EXPECT_EQ(header(log[0], "Cache-Control"), "no-cache");

  EXPECT_EQ(p.call("get_build_packages", R"({"buildId":"unknown"})").text,
            R"({"status":404,"etag":null,"value":null})");
  // Emptied so that the check after the loop covers the refused ids alone.
  server.clear_log();
  // The id becomes one path segment, so a slash would split it, and "." or ".." would be resolved
  // away as relative segments. Length is limited too: 257 characters are refused, and the 256
  // tried below reach the server and get its 404.
  for (const std::string& bad : {std::string("."), std::string(".."), std::string(""), std::string(257, 'a'),
                                 std::string("a/b"), std::string("a b"), std::string("caf\u00e9")}) {
    EXPECT_EQ(p.call("get_build_packages", R"({"buildId":)" + as_json(bad) + "}").error(), "invalid-build-id")
        << bad;
  }
  EXPECT_TRUE(server.log().empty());
  EXPECT_EQ(p.call("get_build_packages", R"({"buildId":)" + as_json(std::string(256, 'a')) + "}").text,
            R"({"status":404,"etag":null,"value":null})");
  EXPECT_EQ(p.call("get_build_packages", "{}").error(),
            "invalid args `buildId` for command `get_build_packages`: command get_build_packages missing "
            "required key "
            "buildId");
  // Null is an error here, unlike for etag, lang of news or category style options, because
  // buildId is required.
  EXPECT_EQ(p.call("get_build_packages", R"({"buildId":null})").error(),
            "invalid args `buildId` for command `get_build_packages`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace quillmere::catalog
