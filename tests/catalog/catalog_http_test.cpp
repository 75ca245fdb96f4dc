// The shared client state and the fetch rule, in process: the getter's caching and replacement through the
// factory seam, the budget arithmetic on a scripted client and a fake clock, and the libcurl client's own
// rules against the fake service.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include "catalog/catalog_fetches.hpp"
#include "net/launcher_http.hpp"
#include "fake_service.hpp"

namespace quillmere::catalog {
namespace {

using net::build_curl_client;
using net::ClientSettings;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One scripted outcome of a send, and how long it takes on the fake clock.
struct Step {
  std::chrono::milliseconds takes{0};
  std::expected<HttpResponse, HttpFailure> outcome;
};

struct Script {
  Clock::time_point now{};
  std::deque<Step> steps;
  std::vector<std::pair<int, std::chrono::milliseconds>> sends;  // client number, time-out given
  int builds = 0;
  bool fail_builds = false;
};

class ScriptedClient final : public HttpClient {
 public:
  ScriptedClient(Script& s, int number) : s_(s), number_(number) {}
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) override {
    s_.sends.emplace_back(number_, request.timeout);
    Step step = std::move(s_.steps.front());
    s_.steps.pop_front();
    s_.now += step.takes;
    return step.outcome;
  }

 private:
  Script& s_;
  int number_;
};

ServiceSettings scripted(Script& s) {
  ServiceSettings settings;
  settings.origin = "https://service.test";
  settings.now = [&s] { return s.now; };
  settings.factory = [&s](const ClientSettings&) -> std::expected<std::shared_ptr<HttpClient>, std::string> {
    if (s.fail_builds) return std::unexpected(std::string("no"));
    return std::make_shared<ScriptedClient>(s, ++s.builds);
  };
  return settings;
}

HttpFailure refused() {
  return {HttpFailure::Stage::send, false, "refused"};
}
HttpFailure timed_out() {
  return {HttpFailure::Stage::send, true, "time-out"};
}
HttpResponse reply(std::uint16_t status, std::string body = "{}") {
  return {status, {{"ETag", "\"t\""}}, std::move(body)};
}

TEST(LauncherHttpState, CachesReplacesAndKeepsTheOldClientWhenABuildFails) {
  Script s;
  LauncherHttp state(scripted(s));
  s.fail_builds = true;
  EXPECT_EQ(launcher_http_client(state, false).error(), "network-unavailable");
  EXPECT_EQ(launcher_http_client(state, false).error(), "network-unavailable");
  s.fail_builds = false;
  auto a = launcher_http_client(state, false);
  auto b = launcher_http_client(state, false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(s.builds, 1);
  auto c = launcher_http_client(state, true);
  ASSERT_TRUE(c);
  EXPECT_NE(c->get(), a->get());
  s.fail_builds = true;
  EXPECT_EQ(launcher_http_client(state, true).error(), "network-unavailable");
  EXPECT_EQ(launcher_http_client(state, false)->get(), c->get());
}

TEST(FetchRule, BudgetAndRetryTable) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expected;  // "status:N" or an error code
    std::vector<std::pair<int, std::chrono::milliseconds>> sends;
  };
  const std::vector<Case> cases = {
      {"refused at 1 s, retried with 19 s on a new client, refused again",
       {{1s, std::unexpected(refused())}, {1s, std::unexpected(refused())}},
       "network-unavailable",
       {{1, 20s}, {2, 19s}}},
      {"refused at 1 s, then answered",
       {{1s, std::unexpected(refused())}, {0s, reply(200)}},
       "status:200",
       {{1, 20s}, {2, 19s}}},
      {"time-out after the full budget is not retried",
       {{20s, std::unexpected(timed_out())}},
       "timeout",
       {{1, 20s}}},
      {"time-out at 12 s, retried, times out again",
       {{12s, std::unexpected(timed_out())}, {8s, std::unexpected(timed_out())}},
       "timeout",
       {{1, 20s}, {2, 8s}}},
      {"a 503 ends the attempts", {{0s, reply(503)}}, "status:503", {{1, 20s}}},
      {"a body failure is not retried",
       {{0s, std::unexpected(HttpFailure{HttpFailure::Stage::body, false, "cut"})}},
       "invalid-response",
       {{1, 20s}}},
      {"a body time-out is a time-out",
       {{0s, std::unexpected(HttpFailure{HttpFailure::Stage::body, true, "slow"})}},
       "timeout",
       {{1, 20s}}},
      {"a request that cannot be formed is not retried",
       {{0s, std::unexpected(HttpFailure{HttpFailure::Stage::build, false, "http"})}},
       "network-unavailable",
       {{1, 20s}}},
  };
  for (const Case& c : cases) {
    Script s;
    for (const auto& step : c.steps) s.steps.push_back(step);
    LauncherHttp state(scripted(s));
    auto r = fetch_news(state, std::nullopt, std::nullopt);
    const std::string got = r ? "status:" + std::to_string(r->status) : r.error();
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(s.sends, c.sends) << c.name;
  }
}

TEST(FetchRule, BootstrapAlwaysBuildsAndAFailedBuildLeavesOtherFetchesOnTheCachedClient) {
  Script s;
  LauncherHttp state(scripted(s));
  s.steps = {{0s, reply(304, "")}, {0s, reply(200, R"({"items":null,"total":null})")}};
  ASSERT_TRUE(launcher_http_client(state, false));  // client 1 is cached
  auto boot = fetch_bootstrap(state, std::nullopt, std::nullopt);
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->status, 304);
  EXPECT_EQ(boot->etag, "\"t\"");
  EXPECT_EQ(s.sends.back().first, 2);
  s.fail_builds = true;
  EXPECT_EQ(fetch_bootstrap(state, std::nullopt, std::nullopt).error(), "network-unavailable");
  auto news = fetch_news(state, std::nullopt, std::nullopt);
  ASSERT_TRUE(news);
  EXPECT_EQ(s.sends.back().first, 2);  // the client the last good bootstrap built
}

TEST(FetchRule, ASpentBudgetIsATimeoutNotAnUnlimitedRequest) {
  Script s;
  s.steps = {{20s, std::unexpected(refused())}};
  LauncherHttp state(scripted(s));
  EXPECT_EQ(fetch_news(state, std::nullopt, std::nullopt).error(), "timeout");
  EXPECT_EQ(s.sends.size(), 1u);
}

class CurlClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server.start(), std::nullopt); }
  std::shared_ptr<HttpClient> client() { return *build_curl_client({}); }
  HttpRequest get(std::string target) {
    HttpRequest r;
    r.url = server.origin() + target;
    r.timeout = 5s;
    return r;
  }
  fake_service::Server server;
};

TEST_F(CurlClientTest, HttpsOnlyNoRedirectsAndHeaderValuesChecked) {
  server.route("GET", "/r", [this](const fake_service::Request&) {
    return fake_service::Response::redirect(301, server.origin() + "/other");
  });
  auto c = client();
  HttpRequest plain = get("/r");
  plain.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/r";
  auto r = c->send(plain);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpFailure::Stage::build);
  EXPECT_EQ(server.accepted(), 0u);

  auto moved = c->send(get("/r"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 301);
  EXPECT_TRUE(server.log_for("/other").empty());

  HttpRequest injected = get("/r");
  injected.headers.emplace_back("If-None-Match", "a\r\nX-Evil: 1");
  EXPECT_EQ(c->send(injected).error().stage, HttpFailure::Stage::build);
}

TEST_F(CurlClientTest, AReplacedClientFinishesItsRequestWhileTheNewOneUsesANewConnection) {
  fake_service::Response slow = fake_service::Response::json(std::string(200, ' ') + "{}");
  slow.fault = fake_service::Fault::slow_body;
  slow.chunk = 20;
  slow.delay = 50ms;
  server.script("/slow", {slow});
  server.route("GET", "/fast",
               [](const fake_service::Request&) { return fake_service::Response::json("{}"); });
  Script unused;
  LauncherHttp state;
  auto old_client = *launcher_http_client(state, false);
  auto in_flight = std::async(std::launch::async, [&, c = old_client] { return c->send(get("/slow")); });
  std::this_thread::sleep_for(100ms);
  auto fresh = *launcher_http_client(state, true);
  old_client.reset();
  EXPECT_EQ(fresh->send(get("/fast"))->status, 200);
  auto done = in_flight.get();
  ASSERT_TRUE(done) << done.error().detail;
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(done->body.size(), 202u);
  EXPECT_EQ(server.accepted(), 2u);
}

TEST_F(CurlClientTest, StallsAreTimeOutsAtTheRightStage) {
  fake_service::Response mid = fake_service::Response::json("{\"a\":1}");
  mid.fault = fake_service::Fault::stall_mid_body;
  mid.cut_after = 3;
  mid.delay = 1h;
  server.script("/s", {fake_service::Response::with_fault(fake_service::Fault::stall_before_head), mid});
  auto c = client();
  HttpRequest r = get("/s");
  // Long enough that connecting and the head never run out of it on a loaded machine.
  r.timeout = 3s;
  auto head = c->send(r);
  EXPECT_EQ(head.error().stage, HttpFailure::Stage::send);
  EXPECT_TRUE(head.error().timed_out);
  auto body = c->send(r);
  EXPECT_EQ(body.error().stage, HttpFailure::Stage::body);
  EXPECT_TRUE(body.error().timed_out);
  server.script_connections({fake_service::ConnectionFault::hang_handshake});
  auto handshake = client()->send(r);
  EXPECT_EQ(handshake.error().stage, HttpFailure::Stage::send);
  EXPECT_EQ(http_error_code(handshake.error()), "timeout");
}

}  // namespace
}  // namespace quillmere::catalog
