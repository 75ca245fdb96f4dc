// The fake service itself, driven by libcurl with the test CA: scripted outcomes, conditional GETs, CORS, the
// request log and the connection counters that the client's tests rely on.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fake_service.hpp"

namespace quillmere::fake_service {
namespace {

// The transport result and the HTTP status are kept apart: a 503 is still CURLE_OK, and a status
// of 0 means that no response head came. `head` gathers the raw header lines.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string head;
  std::string body;
};

// Makes one blocking request. Without `reuse` it creates and destroys its own handle, so each such
// call opens a new connection; with `reuse` the caller owns the handle, and the connection stays
// in it for the next call. A non-null `post` turns the request into a POST, and the string must
// outlive the call because libcurl doesn't copy CURLOPT_POSTFIELDS.
Fetched fetch(const std::string& url, std::vector<std::string> headers = {}, long timeout_ms = 5000,
              CURL* reuse = nullptr, const std::string* post = nullptr) {
  Fetched f;
  CURL* h = reuse ? reuse : curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (post) curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, test_ca_file().c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning the full byte count tells libcurl that everything was consumed; a different
  // count would abort the transfer.
  auto append = +[](char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  };
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &f.head);
  f.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  // A reused handle would otherwise keep a pointer to the header list freed on the next line.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  if (!reuse) curl_easy_cleanup(h);
  return f;
}

// Each test gets its own started server, so routes, scripts, log and counters begin empty. start()
// returns an error or nothing; if it fails, the assertion in SetUp keeps the test body from
// running.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server.start(), std::nullopt); }
  std::string url(std::string_view target) { return server.origin() + std::string(target); }
  Server server;
};

TEST_F(FakeServiceTest, ScriptedOutcomesComeInTurnThenTheHandlerAnswers) {
  server.route("GET", "/x", [](const Request& r) {
    return Response::json("{\"attempt\":" + std::to_string(r.attempt) + "}");
  });
  // Each request to the path uses up one scripted outcome; the routed handler answers once they
  // are gone.
  server.script("/x", {Response::text(503), Response::with_fault(Fault::reset)});
  EXPECT_EQ(fetch(url("/x")).status, 503);
  EXPECT_NE(fetch(url("/x")).code, CURLE_OK);
  auto third = fetch(url("/x"));
  EXPECT_EQ(third.code, CURLE_OK);
  // `attempt` counts from zero and includes the scripted requests: they were 0 and 1, so the
  // handler first sees 2. The log likewise holds all three.
  EXPECT_EQ(third.body, R"({"attempt":2})");
  EXPECT_EQ(server.log_for("/x").size(), 3u);
}

TEST_F(FakeServiceTest, ConditionalGetAnswers304WithTheSameEtag) {
  const std::string body = R"({"a":1})";
  server.route("GET", "/doc", [body](const Request& r) {
    Response res = Response::json(body);
    const std::string tag = etag_of(body);
    res.headers.emplace_back("ETag", tag);
    if (auto inm = r.header("If-None-Match"); inm && etag_matches(*inm, tag)) {
      // This replaces the whole response, including the ETag header added above, so the tag has to
      // be added again for the 304.
      res = Response::text(304);
      res.headers.emplace_back("ETag", tag);
    }
    return res;
  });
  const std::string tag = etag_of(body);
  // The exact tag, the wildcard, a weak form of the tag and a list containing it must all match;
  // the W/ prefix is ignored in the comparison.
  for (const std::string& sent : {tag, std::string("*"), "W/" + tag, "\"other\", " + tag}) {
    auto f = fetch(url("/doc"), {"If-None-Match: " + sent});
    EXPECT_EQ(f.status, 304) << sent;
    EXPECT_NE(f.head.find("ETag: " + tag), std::string::npos);
    EXPECT_TRUE(f.body.empty());
  }
  EXPECT_EQ(fetch(url("/doc"), {"If-None-Match: \"stale\""}).status, 200);
}

TEST_F(FakeServiceTest, LogKeepsRawTargetAndEmptyHeaders) {
  server.route("GET", "/q", [](const Request&) { return Response::text(200, "ok"); });
  // The trailing semicolon is libcurl's notation for sending a header with no value; with a colon
  // and nothing after it, libcurl would leave the header out.
  fetch(url("/q?lang=zh&release=r+1"), {"If-None-Match;", "X-Twice: 1", "X-Twice: 2"});
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/q?lang=zh&release=r+1");
  // A logged entry's headers are put into a Request to use its lookups. A header sent empty yields
  // an empty string, distinct from the nullopt of an absent one, and repeated headers are counted
  // separately.
  Request r;
  r.headers = log[0].headers;
  EXPECT_EQ(r.header("If-None-Match"), std::optional<std::string>(""));
  EXPECT_EQ(r.header_count("X-Twice"), 2u);
}

TEST_F(FakeServiceTest, CountsConnectionsAndReusesKeptAliveOnes) {
  server.route("GET", "/k", [](const Request&) { return Response::text(200, "ok"); });
  // Both fetches go through one handle, so the second finds the first's connection still open and
  // the count stays at 1. Cleaning the handle up closes it, and the later fetch with its own
  // handle brings connections and handshakes to 2.
  CURL* h = curl_easy_init();
  fetch(url("/k"), {}, 5000, h);
  fetch(url("/k"), {}, 5000, h);
  curl_easy_cleanup(h);
  EXPECT_EQ(server.accepted(), 1u);
  fetch(url("/k"));
  EXPECT_EQ(server.accepted(), 2u);
  EXPECT_EQ(server.handshakes(), 2u);
}

TEST_F(FakeServiceTest, TransportFaultsReachTheClientAsFailures) {
  server.route("GET", "/f", [](const Request&) { return Response::text(200, "ok"); });
  // The body is 4098 bytes and stops after 10 for 30 seconds, far beyond the client's 300 ms
  // limit.
  Response stall_body = Response::json(std::string(4096, ' ') + "{}");
  stall_body.fault = Fault::stall_mid_body;
  stall_body.cut_after = 10;
  stall_body.delay = std::chrono::seconds(30);
  Response short_body = Response::json("{\"abc\":1}");
  short_body.fault = Fault::short_body;
  // Three of the nine bytes arrive before the end, which libcurl reports as CURLE_PARTIAL_FILE
  // rather than as a short success.
  short_body.cut_after = 3;
  Response slow = Response::json("{\"slow\":true}");
  // Thirteen bytes at 2 per chunk and 20 ms apart take well under a second, so the default limit
  // of 5 seconds lets the body arrive whole.
  slow.fault = Fault::slow_body;
  slow.chunk = 2;
  slow.delay = std::chrono::milliseconds(20);
  // The fetches below take these outcomes strictly in this order; adding or moving one shifts
  // every expectation after it.
  server.script("/f", {Response::with_fault(Fault::stall_before_head), stall_body, short_body,
                       Response::with_fault(Fault::broken_chunked), Response::with_fault(Fault::garbage_head),
                       slow, Response::redirect(301, "https://elsewhere.invalid/")});
  EXPECT_EQ(fetch(url("/f"), {}, 300).code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(fetch(url("/f"), {}, 300).code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(fetch(url("/f")).code, CURLE_PARTIAL_FILE);
  EXPECT_NE(fetch(url("/f")).code, CURLE_OK);
  EXPECT_NE(fetch(url("/f")).code, CURLE_OK);
  auto s = fetch(url("/f"));
  EXPECT_EQ(s.code, CURLE_OK);
  EXPECT_EQ(s.body, "{\"slow\":true}");
  // fetch() doesn't turn on redirect following, so the 301 itself comes back and its target is
  // never contacted.
  auto r = fetch(url("/f"));
  EXPECT_EQ(r.status, 301);
  EXPECT_NE(r.head.find("Location: https://elsewhere.invalid/"), std::string::npos);
}

TEST_F(FakeServiceTest, ConnectionFaults) {
  server.route("GET", "/c", [](const Request&) { return Response::text(200, "ok"); });
  // These faults are used up by connections, not requests. Each fetch below has its own handle and
  // so its own connection: the first two fail before a request is read, and only the third
  // completes a handshake and reaches the log.
  server.script_connections({ConnectionFault::hang_handshake, ConnectionFault::reset_on_accept});
  EXPECT_EQ(fetch(url("/c"), {}, 300).code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_NE(fetch(url("/c")).code, CURLE_OK);
  EXPECT_EQ(fetch(url("/c")).status, 200);
  EXPECT_EQ(server.handshakes(), 1u);
  EXPECT_TRUE(server.log_for("/c").size() == 1);
}

TEST_F(FakeServiceTest, CorsAndPreflightForThePageOrigin) {
  server.route("GET", "/api/news", [](const Request&) { return Response::json("{}"); });
  auto pre = fetch(url("/api/news"), {"Origin: http://127.0.0.1:4173", "Access-Control-Request-Method: GET",
                                      "Access-Control-Request-Headers: if-none-match"});
  // curl sends GET; a preflight is an OPTIONS request, which the browser makes.
  EXPECT_NE(pre.head.find("Access-Control-Allow-Origin: http://127.0.0.1:4173"), std::string::npos);
  // Without this header a browser would hide the ETag from the page's script in a cross-origin
  // response.
  EXPECT_NE(pre.head.find("Access-Control-Expose-Headers: ETag"), std::string::npos);
  CURL* h = curl_easy_init();
  // The method is set on a handle passed as `reuse`, because fetch() has no parameter for it. Only
  // GET is routed for this path, so the 204 comes from the server's own preflight handling.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "OPTIONS");
  auto opt = fetch(url("/api/news"),
                   {"Origin: http://127.0.0.1:4173", "Access-Control-Request-Method: GET",
                    "Access-Control-Request-Headers: if-none-match"},
                   5000, h);
  curl_easy_cleanup(h);
  EXPECT_EQ(opt.status, 204);
  EXPECT_NE(opt.head.find("Access-Control-Allow-Headers: if-none-match"), std::string::npos);
}

TEST(FakeServicePorts, UnusedPortRefusesAndAFixedPortCanBeChosen) {
  const std::uint16_t port = unused_port();
  // The refusal is checked before the server below takes the port.
  EXPECT_EQ(fetch("https://127.0.0.1:" + std::to_string(port) + "/").code, CURLE_COULDNT_CONNECT);
  Server fixed;
  Options o;
  o.port = port;
  ASSERT_EQ(fixed.start(o), std::nullopt);
  EXPECT_EQ(fixed.port(), port);
  Server clash;
  // `fixed` is still listening, so a second server on the same port must report an error.
  EXPECT_NE(clash.start(o), std::nullopt);
}

// The standalone program sets a scenario up before it starts listening, as main() does.
TEST(FakeServiceScenarios, IdentityHandsOutItsOwnPortInTheAuthorizationUrl) {
  const Scenario* identity = find_scenario("identity");
  ASSERT_NE(identity, nullptr);
  Server server;
  (*identity)(server);
  ASSERT_EQ(server.start(), std::nullopt);
  const std::string body = R"({"redirectUri":"http://127.0.0.1:9/callback","codeChallenge":"c","lang":"en"})";
  auto started = fetch(server.origin() + "/api/v1/auth/native/start", {"Content-Type: application/json"},
                       5000, nullptr, &body);
  ASSERT_EQ(started.status, 200) << started.body;
  // The routes were added before start(), when the port was not yet chosen, so the handler has to
  // take the origin at the time of the request.
  EXPECT_NE(started.body.find(R"("authorizationUrl":")" + server.origin() + "/identity/authorize?"),
            std::string::npos)
      << started.body;
}

}  // namespace
}  // namespace quillmere::fake_service
