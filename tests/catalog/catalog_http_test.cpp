// The shared client state and the fetch rule, in process: the getter's caching and replacement through the
// factory seam and the budget arithmetic on a scripted client and a fake clock.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include "catalog/catalog_fetches.hpp"
#include "fake_service.hpp"
#include "net/launcher_http.hpp"

namespace quillmere::catalog {
namespace {

using net::ClientSettings;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One scripted outcome of a send, and how long it takes on the fake clock.
struct Step {
  std::chrono::milliseconds takes{0};
  std::expected<HttpResponse, HttpFailure> outcome;
};

// One Script backs every client built from the same settings, so the clock, the remaining steps
// and the list of sends carry on when a fetch replaces its client. Clients and settings hold it by
// reference, so it must outlive the LauncherHttp that uses it; the tests declare it first for that
// reason.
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
    // The attempt is recorded before its outcome is taken, so refused and timed-out attempts
    // appear in the list together with the time-out they were given.
    s_.sends.emplace_back(number_, request.timeout);
    // Each send uses up one step. Calling front() on an empty deque is undefined, so a test must
    // queue at least as many steps as the sends it causes.
    Step step = std::move(s_.steps.front());
    s_.steps.pop_front();
    // Time moves before the outcome is returned, so the caller sees the attempt's cost when it
    // works out what is left: a step of 1 s leaves 19 s of a 20 s budget.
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
    // This check comes before the counter moves, so a failed build takes no client number and
    // builds counts successes only.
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
// The ETag value includes its double quotes, and the bootstrap test expects them back unchanged.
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
  // The two failed builds did not count and the second successful call came from the cache, which
  // leaves one build. It also shows that an earlier failure is not remembered.
  EXPECT_EQ(s.builds, 1);
  // Passing true asks for a new client. Since a still owns the old one, its address cannot be
  // reused, and the pointer comparison below is reliable.
  auto c = launcher_http_client(state, true);
  ASSERT_TRUE(c);
  EXPECT_NE(c->get(), a->get());
  s.fail_builds = true;
  EXPECT_EQ(launcher_http_client(state, true).error(), "network-unavailable");
  // The failed replacement must leave c in the cache, so an ordinary call still succeeds while
  // builds are failing.
  EXPECT_EQ(launcher_http_client(state, false)->get(), c->get());
}

TEST(FetchRule, BudgetAndRetryTable) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expected;  // "status:N" or an error code
    std::vector<std::pair<int, std::chrono::milliseconds>> sends;
  };
  // Every first attempt gets the full 20 s, and a retry gets only the remainder: a time-out at 12
  // s leaves 8 s. Retries happen here only for failures at the send stage with time left, and they
  // go out on client 2.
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
    // A new script and state for each case put the clock back to its start and client numbering
    // back to 1, which the expected pairs rely on.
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
  // The steps are used in order: the bootstrap takes the 304 and the later news fetch takes the
  // 200. The failed bootstrap in between must not send, or it would use up the news reply.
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
  // A refusal at 1 s is retried, but this one has used all 20 s. Nothing is left to give a second
  // attempt, so the result is a time-out although the failure itself was not one.
  s.steps = {{20s, std::unexpected(refused())}};
  LauncherHttp state(scripted(s));
  EXPECT_EQ(fetch_news(state, std::nullopt, std::nullopt).error(), "timeout");
  EXPECT_EQ(s.sends.size(), 1u);
}

}  // namespace
}  // namespace quillmere::catalog
