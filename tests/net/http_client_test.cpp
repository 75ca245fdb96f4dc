// The libcurl client's own rules against the fake service: HTTPS only, no redirects, checked header values,
// connections kept per client, and time-outs at the stage where they happen.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_service.hpp"
#include "net/http_client.hpp"
#include "net/launcher_http.hpp"

namespace quillmere::net {
namespace {

using namespace std::chrono_literals;

// Starts a separate fake service for each test; a failed start ends the test before its body runs.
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
  // The plain HTTP request is refused before any connection is opened.
  EXPECT_EQ(server.accepted(), 0u);

  auto moved = c->send(get("/r"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 301);
  // The client hands the 301 to its caller and does not request the new location itself.
  EXPECT_TRUE(server.log_for("/other").empty());

  HttpRequest injected = get("/r");
  // The line break would end this header and start a second one, so the value must be refused
  // while the request is being built.
  injected.headers.emplace_back("If-None-Match", "a\r\nX-Evil: 1");
  EXPECT_EQ(c->send(injected).error().stage, HttpFailure::Stage::build);
}

TEST_F(CurlClientTest, AReplacedClientFinishesItsRequestWhileTheNewOneUsesANewConnection) {
  // The body has 202 bytes; in pieces of 20 that makes 11, about half a second at 50 ms each, so
  // the request is still running when the client is replaced.
  fake_service::Response slow = fake_service::Response::json(std::string(200, ' ') + "{}");
  slow.fault = fake_service::Fault::slow_body;
  slow.chunk = 20;
  slow.delay = 50ms;
  server.script("/slow", {slow});
  server.route("GET", "/fast",
               [](const fake_service::Request&) { return fake_service::Response::json("{}"); });
  LauncherHttp state;
  auto old_client = *launcher_http_client(state, false);
  // The lambda keeps its own shared pointer, so the old client survives the reset below until its
  // request is done.
  auto in_flight = std::async(std::launch::async, [&, c = old_client] { return c->send(get("/slow")); });
  std::this_thread::sleep_for(100ms);
  auto fresh = *launcher_http_client(state, true);
  old_client.reset();
  EXPECT_EQ(fresh->send(get("/fast"))->status, 200);
  auto done = in_flight.get();
  ASSERT_TRUE(done) << done.error().detail;
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(done->body.size(), 202u);
  // One connection per client: the new one did not reuse the connection of the old one.
  EXPECT_EQ(server.accepted(), 2u);
}

TEST_F(CurlClientTest, StallsAreTimeOutsAtTheRightStage) {
  fake_service::Response mid = fake_service::Response::json("{\"a\":1}");
  mid.fault = fake_service::Fault::stall_mid_body;
  mid.cut_after = 3;
  // Far longer than the request's time-out, so the client has to give up first.
  mid.delay = 1h;
  // Answers are used in order: the first request gets no head at all, the second gets a head and
  // then only part of the body.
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
  // A new client has no open connection to reuse, so it must go through the handshake. A stall
  // there counts as the send stage, like a missing head.
  auto handshake = client()->send(r);
  EXPECT_EQ(handshake.error().stage, HttpFailure::Stage::send);
  EXPECT_EQ(http_error_code(handshake.error()), "timeout");
}

}  // namespace
}  // namespace quillmere::net
