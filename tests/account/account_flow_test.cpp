// The account commands end to end: the headless runner against the fake service's identity endpoints on
// 127.0.0.1, with a command-line browser (curl) standing in for the player's browser.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "account/token_storage.hpp"
#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "identity_routes.hpp"
#include "json/write.hpp"

namespace quillmere::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_service::IdentityFake;
using fake_service::Response;

// Runs the account commands in a real runner process and checks them from three sides: the reply
// text, the requests the fake service logged, and the refresh token file on disk. The fixture
// starts the service, writes the browser script and builds runners that share one data directory,
// so a second runner finds the session the first one left. Tests steer the service through the
// identity fake's settings or through replies scripted for one path, and seed a stored token
// before starting a runner when they need a signed-in player. The last tests play the browser over
// raw sockets or change the proxy environment.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A JSON string of the text.
std::string quoted(const std::string& text) {
  // The writer appends to its output, so it starts from an empty string. Entity tags need this
  // because they contain quote marks themselves.
  std::string out;
  json::write_string(text, out);
  return out;
}

// Requests without a document carry no type either (libcurl would announce a form).
void expect_no_type_without_body(const std::vector<fake_service::LoggedRequest>& log) {
  for (const auto& r : log) {
    // Requests with a body may name their type; the rule is only for the others.
    if (!r.body.empty()) continue;
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      // Header names compare without regard to case. The cast to unsigned char is needed because
      // tolower is undefined for negative char values.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_NE(lower, "content-type") << r.method << " " << r.target << ": " << value;
    }
  }
}

// Compared as exact text, so key order and spacing count. csrfToken is null here even when the
// runner holds one: the follows test gets this same text and then sees the token sent in a header.
constexpr std::string_view profile =
    R"({"id":"player-7","emailHint":"p***@example.com","accountCode":"QM-7Q2K","csrfToken":null})";

class AccountFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("qm-account-flow-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so remains of an earlier run are cleared; a leftover
    // token file would otherwise count as a session.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "browser");
    // start() answers with an error or nothing. A fatal failure here also keeps the test body from
    // running.
    ASSERT_EQ(server_.start(), std::nullopt);
    fake_ = fake_service::add_identity_routes(server_);
    // The stand-in browser follows the sign-in page's redirect to the loopback callback, like a real one.
    browser_ = dir_ / "browser.sh";
    // The trailing & lets the script return at once while curl goes on, and the redirections
    // detach curl from the script's own streams. The temporary stream closes at the end of the
    // statement, so the script is complete before it is made executable. With -L, the headers file
    // collects the heads of each response on the way.
    std::ofstream(browser_) << "#!/bin/sh\ncurl -s --max-time 30 --cacert '" << fake_service::test_ca_file()
                            << "' -L -D '" << (dir_ / "browser" / "headers").string() << "' -o '"
                            << (dir_ / "browser" / "page.html").string()
                            << "' \"$1\" </dev/null >/dev/null 2>&1 &\n";
    fs::permissions(browser_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An empty origin means the fake service. The no_proxy settings, in both spellings, keep a proxy
  // from the developer's environment away from these loopback requests.
  std::unique_ptr<testing::BridgeProcess> runner(std::string origin = {}) {
    return std::make_unique<testing::BridgeProcess>(
        std::vector<std::string>{"--data-dir", dir_.string(), "--service-origin",
                                 origin.empty() ? server_.origin() : origin, "--browser", browser_.string()},
        std::vector<std::string>{"no_proxy=*", "NO_PROXY=*"});
  }
  // The path depends on the origin as well as the directory, so sessions of different services do
  // not mix.
  fs::path token_file() const { return refresh_token_path(dir_, server_.origin()); }
  // What the browser ended on, once it has it.
  std::string browser_page() {
    const fs::path page = dir_ / "browser" / "page.html";
    // curl creates the file before it is complete, so existence is not enough and the closing tag
    // is awaited, for at most 100 × 50 ms = 5 s. After that the caller gets whatever is there, and
    // its own expectation fails. A page left from an earlier sign-in ends the loop at once.
    for (int i = 0; i < 100 && (!fs::exists(page) || read_all(page).find("</html>") == std::string::npos);
         ++i)
      std::this_thread::sleep_for(50ms);
    return read_all(page);
  }
  // Puts the player in the state an earlier sign-in would leave, with a token the fake itself
  // issued and will accept. It has to use EXPECT, since ASSERT cannot return from a function with
  // a result.
  std::string signed_in_token() {
    std::string token = fake_->issue_refresh_token();
    EXPECT_TRUE(save_refresh_token(dir_, server_.origin(), token));
    return token;
  }

  // The loopback port and the transaction of a sign-in that waits for its callback.
  std::pair<int, IdentityFake::Transaction> waiting_callback() {
    // Waits up to 200 × 10 ms = 2 s for the start request. Its body names the port the runner
    // listens on.
    for (int i = 0; i < 200 && server_.log_for("/api/v1/auth/native/start").empty(); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server_.log_for("/api/v1/auth/native/start").size(), 1u);
    // A logged request does not mean its reply has reached the runner, so it gets a moment to
    // carry on.
    std::this_thread::sleep_for(100ms);
    const std::string body = server_.log_for("/api/v1/auth/native/start").at(0).body;
    // 17 is the length of the searched prefix, which leaves the position on the first digit of the
    // port; stoi then stops at the first character that is no digit.
    const auto at = body.find("http://127.0.0.1:") + 17;
    std::lock_guard lock(fake_->mutex);
    // begin() is the right transaction only while there is a single one, so call this for the
    // first sign-in of a test. The result is a copy made under the lock, usable after it is
    // released.
    return {std::stoi(body.substr(at)), fake_->transactions.begin()->second};
  }

  fs::path dir_, browser_;
  fake_service::Server server_;
  // Its settings may be changed while a runner is alive. Lists and limits that the service's
  // handlers touch as well are accessed under its mutex.
  std::shared_ptr<IdentityFake> fake_;
};

TEST_F(AccountFlow, SignsInThroughTheBrowserAndKeepsTheSession) {
  auto p = runner();
  auto reply = p->call("account_login", R"({"locale":"en"})");
  ASSERT_TRUE(reply.ok) << reply.text;
  // The reply comes once the whole round trip is over: start, browser, callback, exchange and
  // profile read.
  EXPECT_EQ(reply.text, profile);

  const auto start = server_.log_for("/api/v1/auth/native/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_NE(start[0].body.find(R"("lang":"en")"), std::string::npos);
  EXPECT_NE(start[0].body.find(R"("redirectUri":"http://127.0.0.1:)"), std::string::npos);
  const auto exchange = server_.log_for("/api/v1/auth/native/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  // The verifier goes out with the exchange, as PKCE asks, so a code alone is not enough to redeem
  // it.
  EXPECT_NE(exchange[0].body.find(R"("codeVerifier":")"), std::string::npos);

  const std::string page = browser_page();
  // The page shown in the browser takes its language from the locale given to the command.
  EXPECT_NE(page.find("<html lang=\"en\" data-result=\"success\">"), std::string::npos);
  const std::string headers = read_all(dir_ / "browser" / "headers");
  EXPECT_NE(headers.find("Content-Security-Policy: default-src 'none'"), std::string::npos);

  // Signed in: the profile comes from the cached token, and the refresh token is sealed on disk.
  reply = p->call("account_me");
  EXPECT_EQ(reply.text, profile);
  // The access token from the exchange is still in memory, so no refresh was needed.
  EXPECT_EQ(fake_->refresh_calls, 0);
  ASSERT_TRUE(fs::exists(token_file()));
  // The fake's refresh tokens begin with "rt-", so finding that prefix in the file would mean the
  // token was stored in clear.
  EXPECT_EQ(read_all(token_file()).find("rt-"), std::string::npos);

  // Signing in again stores the new session and revokes the previous one.
  reply = p->call("account_login", R"({"locale":"zh-CN"})");
  ASSERT_TRUE(reply.ok) << reply.text;
  // The service is sent the bare language: zh-CN becomes zh.
  EXPECT_NE(server_.log_for("/api/v1/auth/native/start").back().body.find(R"("lang":"zh")"),
            std::string::npos);
  {
    std::lock_guard lock(fake_->mutex);
    ASSERT_EQ(fake_->revoked.size(), 1u);
    EXPECT_TRUE(fake_->revoked[0].starts_with("rt-"));
  }
  // Handed back the same refresh token, nothing is revoked.
  fake_->exchange_refresh_token = load_refresh_token(dir_, server_.origin());
  ASSERT_TRUE(p->call("account_login", "{}").ok);
  {
    std::lock_guard lock(fake_->mutex);
    // Still one. Revoking here would end the session that was just stored, because old and new
    // token are the same.
    EXPECT_EQ(fake_->revoked.size(), 1u);
  }
  // The first process has to end, since its cached access token would hide the refresh that the
  // next part counts.
  EXPECT_EQ(p->finish(), 0);

  // A later start restores the session with one refresh.
  p = runner();
  EXPECT_EQ(p->call("account_restore_session").text, profile);
  // The new process has just the token on disk. The counter stood at 0 until now, so the one
  // refresh is its own.
  EXPECT_EQ(fake_->refresh_calls, 1);
}

TEST_F(AccountFlow, ADeniedOrMismatchedCallbackNeverSignsIn) {
  auto p = runner();
  fake_->authorize = IdentityFake::Authorize::denied;
  EXPECT_EQ(p->call("account_login", R"({"locale":"en"})").error(), "login-denied");
  EXPECT_NE(browser_page().find("data-result=\"incomplete\""), std::string::npos);
  // Without a code there is nothing to exchange, yet the player's browser still gets a closing
  // page.
  EXPECT_EQ(fake_->exchange_calls, 0);
  // Old files would satisfy the polling below, so the next sign-in starts with an empty directory.
  // The directory itself must exist again, as curl's output files go there.
  fs::remove_all(dir_ / "browser");
  fs::create_directories(dir_ / "browser");

  // A callback with another state is answered 400 and the sign-in keeps waiting, until it is cancelled.
  fake_->authorize = IdentityFake::Authorize::wrong_state;
  // Sent without waiting, because this sign-in does not end until it is cancelled.
  const auto login = p->send("account_login", "{}");
  // Up to 200 × 25 ms = 5 s. read_all gives an empty string while the file is missing, so no
  // separate existence check is needed.
  for (int i = 0;
       i < 200 && read_all(dir_ / "browser" / "headers").find("400 Bad Request") == std::string::npos; ++i)
    std::this_thread::sleep_for(25ms);
  ASSERT_NE(read_all(dir_ / "browser" / "headers").find("400 Bad Request"), std::string::npos);
  // If the refused callback had ended the sign-in, it would be over by now. The login-busy answer
  // that follows shows it is still pending.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(p->call("account_login", "{}").error(), "login-busy");
  const auto asked = std::chrono::steady_clock::now();
  auto cancel = p->call("account_cancel_login");
  EXPECT_EQ(cancel.text, "true");
  EXPECT_EQ(p->wait(login).error(), "login-cancelled");
  const auto took = std::chrono::steady_clock::now() - asked;
  // Measured from the cancel request to the login's own reply, so it covers waking the waiting
  // sign-in and not just acknowledging the cancel.
  EXPECT_LT(took, 400ms) << "cancel took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  RecordProperty("cancel_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // With no sign-in left, cancelling is not an error; it answers false.
  EXPECT_EQ(p->call("account_cancel_login").text, "false");
  EXPECT_EQ(fake_->exchange_calls, 0);
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(AccountFlow, BadRepliesLeaveThePlayerAsTheyWere) {
  const std::string before = signed_in_token();
  auto p = runner();
  // A sign-in page elsewhere, or over plain http, is never opened.
  const std::vector<std::string> urls = {
      "https://example.com/identity/authorize?state=s",
      "http://127.0.0.1:" + std::to_string(server_.port()) + "/identity/authorize?state=s",
      "{origin}/identity/authorize?tx={tx}", "{origin}/identity/authorize?state=&tx={tx}"};
  // Refused in turn: another host, the right host and port over http, an address without state,
  // and one with an empty state.
  for (const std::string& url : urls) {
    fake_->authorization_url = url;
    EXPECT_EQ(p->call("account_login", "{}").error(), "authorization-url-invalid") << url;
  }
  EXPECT_TRUE(server_.log_for("/identity/authorize").empty());
  // Empty means the fake hands out its own address again.
  fake_->authorization_url.clear();

  // A token reply that is not the document (a fractional lifetime) is no session.
  server_.script("/api/v1/auth/native/exchange",
                 {Response::json(R"({"accessToken":"a","refreshToken":"r","expiresIn":3600.5})")});
  // An unreadable success reply is reported like a lost connection, since the service gave no
  // error code.
  EXPECT_EQ(p->call("account_login", "{}").error(), "network-unavailable");
  EXPECT_NE(browser_page().find("data-result=\"incomplete\""), std::string::npos);

  // No profile after a good exchange: the new session is revoked at the service.
  server_.script("/api/v1/me", {Response::text(204)});
  EXPECT_EQ(p->call("account_login", "{}").error(), "login-failed");
  {
    std::lock_guard lock(fake_->mutex);
    ASSERT_EQ(fake_->revoked.size(), 1u);
    // The revoked token must be the one just issued. Revoking the stored one would sign the player
    // out because of a failed attempt to sign in again.
    EXPECT_NE(fake_->revoked[0], before);
  }
  // The session from before is untouched.
  EXPECT_EQ(load_refresh_token(dir_, server_.origin()), before);
  // Scripted replies are used up one per request, so the profile read works normally again here.
  EXPECT_EQ(p->call("account_restore_session").text, profile);
}

TEST_F(AccountFlow, TenConcurrentCallersShareOneRefresh) {
  signed_in_token();
  // Holds the first refresh open long enough for the other callers to arrive while it is running.
  fake_->refresh_delay = 300ms;
  auto p = runner();
  std::vector<std::uint64_t> ids;
  // Even numbers ask for devices, odd ones for the profile, so the sharing is shown across
  // different commands.
  for (int i = 0; i < 10; ++i) ids.push_back(p->send(i % 2 ? "account_me" : "account_devices", "{}"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Waiting by id makes the order in which the replies arrive irrelevant.
    auto reply = p->wait(ids[i]);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, i % 2 ? std::string(profile) : std::string("[]"));
  }
  // Counted twice, by the fake's handler and in the server's log, so a refresh cannot slip past
  // either one.
  EXPECT_EQ(fake_->refresh_calls, 1);
  EXPECT_EQ(server_.log_for("/api/v1/auth/native/refresh").size(), 1u);
}

TEST_F(AccountFlow, ARefusedRefreshSignsOutAndOtherFailuresDoNot) {
  signed_in_token();
  server_.script("/api/v1/auth/native/refresh", {Response::json(R"({"error":"rate_limited"})", 503)});
  auto p = runner();
  // The body's code decides over the status 503. The failure says nothing about the token, so the
  // file stays.
  EXPECT_EQ(p->call("account_follows").error(), "rate-limited");
  EXPECT_TRUE(fs::exists(token_file()));
  server_.script("/api/v1/auth/native/refresh", {Response::json(R"({"error":"forbidden"})", 403)});
  // A 403 on the refresh means the session is gone. Asking for the profile then answers null
  // rather than an error, and the stored token is removed.
  EXPECT_EQ(p->call("account_me").text, "null");
  EXPECT_FALSE(fs::exists(token_file()));
  // Commands that need a session fail instead, in contrast to the profile read.
  EXPECT_EQ(p->call("account_follow", R"({"projectId":"p1"})").error(), "unauthorized");
  EXPECT_EQ(p->call("account_restore_session").text, "null");
}

TEST_F(AccountFlow, SignOutOnAFailingServiceKeepsThePlayerSignedIn) {
  const std::string token = signed_in_token();
  auto p = runner();
  server_.script("/api/v1/auth/native/logout", {Response::text(500)});
  EXPECT_EQ(p->call("account_logout").error(), "http-error");
  // A 500 leaves open whether the service ended the session, so the token is kept for another try.
  EXPECT_EQ(load_refresh_token(dir_, server_.origin()), token);
  EXPECT_EQ(p->call("account_restore_session").text, profile);

  // The service refuses the refresh token but takes the bearer: signed out.
  const std::string rotated = *load_refresh_token(dir_, server_.origin());
  // Just one reply is scripted, so the follow-up request reaches the fake's normal handler.
  server_.script("/api/v1/auth/native/logout", {Response::json(R"({"error":"unauthorized"})", 401)});
  EXPECT_EQ(p->call("account_logout").text, "null");
  EXPECT_FALSE(fs::exists(token_file()));
  const auto logout = server_.log_for("/api/v1/auth/native/logout");
  // One request from the failed attempt and two from this one: first with the refresh token in the
  // body, then, after the 401, with no body.
  ASSERT_EQ(logout.size(), 3u);
  EXPECT_EQ(logout[1].body, R"({"refreshToken":")" + rotated + "\"}");
  EXPECT_TRUE(logout[2].body.empty());
  expect_no_type_without_body(logout);
  EXPECT_EQ(p->call("account_logout").text, "null");  // nothing left: no request
  EXPECT_EQ(server_.log_for("/api/v1/auth/native/logout").size(), 3u);
  EXPECT_EQ(p->finish(), 0);

  // Unreachable: still signed in.
  const std::string dead = "https://127.0.0.1:" + std::to_string(fake_service::unused_port());
  // Saved under the dead origin before the runner starts, so that runner finds a session of its
  // own.
  ASSERT_TRUE(save_refresh_token(dir_, dead, "kept"));
  p = runner(dead);
  EXPECT_EQ(p->call("account_logout").error(), "network-unavailable");
  EXPECT_EQ(load_refresh_token(dir_, dead), "kept");
}

// Account requests have fifteen seconds: a sign-out the service takes and never answers ends as "timeout",
// and the player stays signed in.
TEST_F(AccountFlow, ASignOutThatNeverAnswersTimesOutAfterFifteenSecondsAndKeepsTheSession) {
  signed_in_token();
  auto p = runner();
  // Restoring first leaves an access token in memory, so the time measured below belongs to the
  // sign-out alone.
  ASSERT_EQ(p->call("account_restore_session").text, profile);
  // Taken after the restore, which may have replaced the token.
  const std::string kept = *load_refresh_token(dir_, server_.origin());
  server_.script("/api/v1/auth/native/logout",
                 {Response::with_fault(fake_service::Fault::stall_before_head)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(p->call("account_logout").error(), "timeout");
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound sits half a second under the fifteen to allow for timer differences; the upper
  // one leaves ten seconds of slack for a busy machine.
  EXPECT_GE(took, 14500ms);
  EXPECT_LT(took, 25s);
  EXPECT_EQ(load_refresh_token(dir_, server_.origin()), kept);
  // A timeout does not lead to the second, body-less request that a 401 does.
  EXPECT_EQ(server_.log_for("/api/v1/auth/native/logout").size(), 1u);
}

TEST_F(AccountFlow, DevicesRoundTripWithEntityTags) {
  signed_in_token();
  auto p = runner();
  // Bad arguments are answered before any token work or request.
  const std::string long_name(121, 'n');
  for (const std::string& draft :
       std::vector<std::string>{R"({"name":")" + long_name + "\"}",
                                std::string(R"({"name":"next\u0085line"})"), std::string(R"({"name":""})")})
    EXPECT_EQ(p->call("account_create_device", R"({"draft":)" + draft + "}").error(), "invalid-device-name");
  // An empty text is refused for optional fields; leaving the field out is how to say nothing.
  EXPECT_EQ(p->call("account_create_device", R"({"draft":{"name":"Desk","cpu":""}})").error(),
            "invalid-device-field");
  EXPECT_EQ(p->call("account_create_device", R"({"draft":{"name":"Desk"},"idempotencyKey":""})").error(),
            "invalid-idempotency-key");
  // Id, name and tag are all bad here, and the id is the one reported, so it is checked first.
  EXPECT_EQ(p->call("account_update_device", R"({"deviceId":"a/b","patch":{"name":""},"etag":" "})").error(),
            "invalid-device-id");
  EXPECT_EQ(p->call("account_delete_device", R"({"deviceId":"d","etag":"\"a b\""})").error(),
            "invalid-device-etag");
  // Not even a refresh was sent, although a stored token was there to be used.
  EXPECT_TRUE(server_.log().empty());
  // A draft may also come as an array in field order, but this one has six elements where seven
  // are needed.
  auto bridge_refusal = p->call("account_create_device", R"({"draft":["Desk",null,null,8,null,null]})");
  EXPECT_NE(bridge_refusal.error().find("expected struct DeviceDraft with 7 elements"), std::string::npos);

  auto created = p->call("account_create_device",
                         R"({"draft":{"name":"Desk  PC","cpu":"Ryzen 7","vramGb":8,"ramGb":-0.0}})");
  ASSERT_TRUE(created.ok) << created.text;
  const std::string id = created.value.find("id")->as_string();
  const std::string etag = created.value.find("etag")->as_string();
  // The reply is checked as text to pin down the number format: 8 returns as 8.0 and -0.0 keeps
  // its sign. Both spaces in the name survive, fields left out are null, and the tag's own quote
  // marks appear escaped.
  EXPECT_EQ(created.text, R"({"id":")" + id +
                              R"(","name":"Desk  PC","cpu":"Ryzen 7","gpu":null,"vramGb":8.0,"ramGb":-0.0,)"
                              R"("storage":null,"target":null,"version":1,"etag":")" +
                              "\\\"" + id + "-v1\\\"" + "\"}");
  auto post = server_.log_for("/api/v1/me/devices").back();
  ASSERT_GE(post.headers.size(), 3u);
  // Keeps these three names in the order they were sent and ignores headers the HTTP library adds.
  std::vector<std::string> names;
  for (const auto& [name, value] : post.headers)
    if (name == "Idempotency-Key" || name == "Content-Type" || name == "Authorization") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Idempotency-Key", "Content-Type", "Authorization"}));
  std::string key;
  for (const auto& [name, value] : post.headers)
    if (name == "Idempotency-Key") key = value;
  // The call gave no key, so the runner made one: 32 lower-case hexadecimal digits.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto list = p->call("account_devices");
  EXPECT_EQ(list.text, "[" + created.text + "]");

  // Unlike the draft, a patch array may stop early; the fields after the name count as not given.
  auto renamed = p->call("account_update_device",
                         R"({"deviceId":")" + id + R"(","patch":["Studio"],"etag":)" + quoted(etag) + "}");
  ASSERT_TRUE(renamed.ok) << renamed.text;
  EXPECT_EQ(renamed.value.find("name")->as_string(), "Studio");
  const std::string new_etag = renamed.value.find("etag")->as_string();
  EXPECT_NE(new_etag, etag);
  // Fields that were not given are absent from the body. Sending them as null could be read as a
  // wish to clear them.
  EXPECT_EQ(server_.log_for("/api/v1/me/devices/" + id).back().body, R"({"name":"Studio"})");

  // The old tag no longer matches.
  const std::string stale = R"({"deviceId":")" + id + R"(","etag":)" + quoted(etag) + "}";
  // The refused delete changed nothing, as the next one, with the current tag, still finds the
  // device.
  EXPECT_EQ(p->call("account_delete_device", stale).error(), "precondition-failed");
  EXPECT_EQ(
      p->call("account_delete_device", R"({"deviceId":")" + id + R"(","etag":)" + quoted(new_etag) + "}")
          .text,
      "null");
  EXPECT_EQ(p->call("account_devices").text, "[]");

  // Statuses that are not this request's success.
  server_.script("/api/v1/me/devices", {Response::text(204)});
  EXPECT_EQ(p->call("account_create_device", R"({"draft":{"name":"Desk"}})").error(), "http-error");
  server_.script("/api/v1/me/devices/d1", {Response::json(R"({"error":"rate_limited"})", 201)});
  // 201 is not what a delete expects, and for such a success status the body's error code is not
  // consulted.
  EXPECT_EQ(p->call("account_delete_device", R"({"deviceId":"d1","etag":"\"1\""})").error(), "http-error");
  server_.script("/api/v1/me/devices", {Response::json(R"({"error":"account_frozen"})", 409)});
  // With a failure status the body's code does count: 409 alone would have been conflict.
  EXPECT_EQ(p->call("account_devices").error(), "account-frozen");
  // A reply far beyond any device list is not read into memory whole.
  server_.script("/api/v1/me/devices",
                 {Response::json(R"({"items":[],"pad":")" + std::string(4 << 20, 'x') + "\"}")});
  // The padding is 4 << 20 bytes, 4 MiB. The JSON is valid, so size is the only reason to refuse
  // it.
  EXPECT_EQ(p->call("account_devices").error(), "network-unavailable");
  // This test never reads the profile, so the runner has no CSRF token to send.
  for (const auto& r : server_.log())
    for (const auto& [name, value] : r.headers) EXPECT_NE(name, "X-CSRF-Token");
  expect_no_type_without_body(server_.log());
}

TEST_F(AccountFlow, FollowsSendTheCsrfTokenOnlyAfterAProfileRead) {
  signed_in_token();
  auto p = runner();
  EXPECT_EQ(p->call("account_follow", R"({"projectId":"bad id"})").error(), "invalid-project-id");
  EXPECT_TRUE(server_.log().empty());
  // After the refresh no CSRF token is held.
  EXPECT_EQ(p->call("account_follow", R"({"projectId":"proj.1"})").text, "null");
  // Makes sure headers were logged at all; otherwise the missing token below would prove nothing.
  EXPECT_FALSE(server_.log_for("/api/v1/me/follows/proj.1").back().headers.empty());
  auto has_csrf = [](const fake_service::LoggedRequest& r) {
    for (const auto& [name, value] : r.headers)
      if (name == "X-CSRF-Token") return true;
    return false;
  };
  EXPECT_FALSE(has_csrf(server_.log_for("/api/v1/me/follows/proj.1").back()));
  // This read hands the runner its token, while the page still sees csrfToken as null.
  EXPECT_EQ(p->call("account_me").text, profile);
  EXPECT_EQ(p->call("account_follow", R"({"projectId":"proj.1"})").text, "null");
  EXPECT_TRUE(has_csrf(server_.log_for("/api/v1/me/follows/proj.1").back()));
  // The project was followed twice and is listed once.
  EXPECT_EQ(p->call("account_follows").text, R"([{"projectId":"proj.1","version":1}])");
  EXPECT_EQ(p->call("account_unfollow", R"({"projectId":"proj.1"})").text, "null");
  // Following again succeeds, but unfollowing something not followed is reported.
  EXPECT_EQ(p->call("account_unfollow", R"({"projectId":"proj.1"})").error(), "not-found");
  // The three replies serve the next three calls in order. 201 counts as success for a follow but
  // not for an unfollow.
  server_.script("/api/v1/me/follows/p2", {Response::text(201), Response::text(201), Response::text(412)});
  EXPECT_EQ(p->call("account_follow", R"({"projectId":"p2"})").text, "null");
  EXPECT_EQ(p->call("account_unfollow", R"({"projectId":"p2"})").error(), "http-error");
  EXPECT_EQ(p->call("account_follow", R"({"projectId":"p2"})").error(), "precondition-failed");
  server_.script("/api/v1/me/follows", {Response::text(204)});
  // An empty 204 reply reads as an empty list.
  EXPECT_EQ(p->call("account_follows").text, "[]");
  {
    std::lock_guard lock(fake_->mutex);
    // Setting the limit to the number already served puts each later resource request over it.
    fake_->rate_limit = fake_->resource_requests;
  }
  EXPECT_EQ(p->call("account_follows").error(), "rate-limited");
  EXPECT_EQ(p->call("account_follow", R"({"projectId":"p3"})").error(), "rate-limited");
  const auto log = server_.log();
  // These two make sure the log holds PUT and DELETE requests, so the check for a missing type
  // covers more than reads.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& r) { return r.method == "PUT"; }));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& r) { return r.method == "DELETE"; }));
  expect_no_type_without_body(log);
}

// The player's browser is played by hand here, to show what the loopback server does with connections that
// are not the callback: they are dropped or answered and the wait goes on.
TEST_F(AccountFlow, StrayConnectionsNeverEndTheWait) {
  // This browser opens nothing, so the test alone decides what reaches the callback port.
  // Rewriting the file keeps its execute permission.
  std::ofstream(browser_) << "#!/bin/sh\nexit 0\n";
  auto p = runner();
  const auto login = p->send("account_login", R"({"locale":"en"})");
  const auto [port, tx] = waiting_callback();

  asio::io_context io;
  auto connect = [&] {
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)});
    return socket;
  };
  auto exchange = [&](asio::ip::tcp::socket& socket, std::string_view request) {
    asio::write(socket, asio::buffer(request));
    std::string answer;
    asio::error_code ec;
    // Reads until the server closes the connection. The error code takes the end of file, which
    // would otherwise be thrown.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
  };
  // A pre-connection that sends nothing is closed without an answer after about half a second.
  auto silent = connect();
  const auto opened = std::chrono::steady_clock::now();
  std::string nothing;
  asio::error_code ec;
  asio::read(silent, asio::dynamic_buffer(nothing), ec);
  EXPECT_TRUE(nothing.empty());
  // The limit is a little under the half second, and the clock starts after connecting, to leave
  // room for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 400ms);

  auto favicon = connect();
  const std::string not_found = exchange(favicon, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(
      not_found.starts_with("HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                            "Content-Security-Policy: "))
      << not_found;
  // 61 bytes: 15 for the doctype, 24 for the title and 22 for the body element.
  EXPECT_TRUE(
      not_found.ends_with("Content-Length: 61\r\nConnection: close\r\n\r\n"
                          "<!doctype html><title>Not found</title><body>Not found</body>"));
  auto wrong = connect();
  // The right code with a wrong state is refused, and the code stays usable for the real callback
  // below.
  EXPECT_TRUE(exchange(wrong, "GET /callback?code=" + tx.code + "&state=other HTTP/1.1\r\n\r\n")
                  .starts_with("HTTP/1.1 400 Bad Request\r\n"));

  // Each request needs its own connection, as the server closes after answering.
  auto callback = connect();
  const std::string page = exchange(
      callback, "GET /callback?code=" + tx.code + "&state=" + tx.state + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(page.find("<h1>Signed in</h1>"), std::string::npos);
  EXPECT_EQ(p->wait(login).text, profile);
}

// The state is in the authorization address on the browser's command line, which every account of the
// machine can read. Another user's process that brings its own code with that state is not the player's
// browser: it gets no answer, and the sign-in goes on waiting for the real callback.
TEST_F(AccountFlow, ACallbackFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs a process that may change its uid";
  std::ofstream(browser_) << "#!/bin/sh\nexit 0\n";
  auto p = runner();
  const auto login = p->send("account_login", R"({"locale":"en"})");
  const auto [port, tx] = waiting_callback();

  // The state is the real one, so a check of the state alone would let this callback through.
  // Built before the fork, so the child only has to send it.
  const std::string forged = "GET /callback?code=code-stranger&state=" + tx.state + " HTTP/1.1\r\n\r\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group must change first: once the user is no longer root, setgid would fail. Exit code
    // 77 tells the parent to skip.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ends the read after 20 s, so a server that neither answers nor closes fails the test instead
    // of hanging it.
    const timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    if (::write(fd, forged.data(), forged.size()) != static_cast<ssize_t>(forged.size())) ::_exit(4);
    char answer[64];
    // Zero bytes means the connection was closed without an answer. Received data, a reset or the
    // time limit all lead to exit code 2.
    const ssize_t n = ::read(fd, answer, sizeof answer);
    ::_exit(n == 0 ? 0 : 2);  // 0: closed without a word
  }
  int status = 0;
  // Waiting for the child means its attempt is over before the real callback connects.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this process cannot change its uid";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's callback was answered";
  // The stranger's code must not reach the service, since redeeming it would sign the player in to
  // someone else's session.
  EXPECT_TRUE(server_.log_for("/api/v1/auth/native/exchange").empty());

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)});
  asio::write(socket,
              asio::buffer("GET /callback?code=" + tx.code + "&state=" + tx.state + " HTTP/1.1\r\n\r\n"));
  std::string page;
  asio::error_code ec;
  asio::read(socket, asio::dynamic_buffer(page), ec);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_EQ(p->wait(login).text, profile);
  // The single exchange carries the player's own code, so the refused callback left no trace in
  // the sign-in.
  ASSERT_EQ(server_.log_for("/api/v1/auth/native/exchange").size(), 1u);
  EXPECT_NE(server_.log_for("/api/v1/auth/native/exchange")[0].body.find(tx.code), std::string::npos);
}

// Account requests take the proxy the environment names (the playtest client is the one that never does).
TEST_F(AccountFlow, AccountRequestsGoThroughTheSystemProxy) {
  signed_in_token();
  const std::string dead = "http://127.0.0.1:" + std::to_string(fake_service::unused_port());
  testing::BridgeProcess p({"--data-dir", dir_.string(), "--service-origin", server_.origin()},
                           {"https_proxy=" + dead, "HTTPS_PROXY=" + dead, "no_proxy=", "NO_PROXY="});
  EXPECT_EQ(p.call("account_me").error(), "network-unavailable");
  // Nothing listens at the proxy's port. An empty log shows the runner did not fall back to a
  // direct connection, which would have succeeded.
  EXPECT_TRUE(server_.log().empty());
  EXPECT_TRUE(fs::exists(token_file()));
}

}  // namespace
}  // namespace quillmere::account
