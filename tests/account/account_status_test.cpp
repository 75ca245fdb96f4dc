// account_status through the headless runner against the fake service on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "account/token_storage.hpp"
#include "bridge_process.hpp"
#include "fake_service.hpp"

namespace quillmere::account {
namespace {

namespace fs = std::filesystem;
using fake_service::Fault;
using fake_service::Response;

// Asks account_status in a runner process and compares the reply text byte for byte with one of
// three answers: available, unavailable or unreachable. Each test scripts the fake service's
// replies for the status path, optionally stores a refresh token in the data folder, and then
// calls status(). The folder and the server are shared by the calls of one test, so a stored token
// stays in force until it is removed, and the request log grows until it is cleared.
class AccountStatusCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address and the test's name keep parallel tests apart; a folder left under the
    // same name is removed first, so no old token can influence the answer.
    dir_ = fs::temp_directory_path() /
           ("qm-account-status-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(server_.start(), std::nullopt);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string status(const std::string& origin) {
    testing::BridgeProcess p({"--data-dir", dir_.string(), "--service-origin", origin},
                             {"no_proxy=*", "NO_PROXY=*"});
    auto reply = p.call("account_status");
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.text;
  }
  std::string status() { return status(server_.origin()); }
  std::string available() const {
    return R"({"kind":"available","mode":"native","baseUrl":")" + server_.origin() + R"(/"})";
  }
  void store_token() { ASSERT_TRUE(save_refresh_token(dir_, server_.origin(), "stored-refresh")); }

  fs::path dir_;
  fake_service::Server server_;
};

constexpr std::string_view unavailable = R"({"kind":"unavailable","mode":"native","baseUrl":null})";
constexpr std::string_view unreachable = R"({"kind":"unreachable","mode":"native","baseUrl":null})";

TEST_F(AccountStatusCommand, TheServiceDecidesWhenItAnswers) {
  const std::string path = "/api/v1/auth/status";
  server_.script(path, {Response::json(R"({"enabled":true,"nativeLogin":true})")});
  EXPECT_EQ(status(), available());
  store_token();
  // Switched off at the service: hidden even for a player with a stored session.
  server_.script(path, {Response::json(R"({"enabled":true,"nativeLogin":false})")});
  EXPECT_EQ(status(), unavailable);
  // A token is stored by now, so a reply judged unusable would give available. Getting unavailable
  // shows that the unknown field was tolerated and the reply itself decided.
  server_.script(path, {Response::json(R"({"enabled":false,"nativeLogin":true,"extra":1})")});
  EXPECT_EQ(status(), unavailable);

  const auto log = server_.log_for(path);
  ASSERT_EQ(log.size(), 3u);
  for (const auto& r : log) {
    EXPECT_EQ(r.method, "GET");
    // The last two of the three questions were asked with a token stored, and even they must not
    // carry it.
    for (const auto& [name, value] : r.headers) EXPECT_NE(name, "Authorization");
  }
}

// 201 is a success of this reply as much as 200 is.
TEST_F(AccountStatusCommand, ACreatedReplyCountsAsTheAnswer) {
  server_.script("/api/v1/auth/status", {Response::json(R"({"enabled":true,"nativeLogin":true})", 201)});
  EXPECT_EQ(status(), available());
  server_.script("/api/v1/auth/status", {Response::json(R"({"enabled":true,"nativeLogin":false})", 201)});
  EXPECT_EQ(status(), unavailable);
}

TEST_F(AccountStatusCommand, NoUsableReplyFallsBackOnTheStoredSession) {
  const std::string path = "/api/v1/auth/status";
  const std::vector<Response> unusable = {
      Response::text(503),
      Response::text(204),
      Response::text(401, R"({"error":"unauthorized"})"),
      Response::redirect(302, "/elsewhere"),
      Response::json(R"({"enabled":true})"),
      Response::json(R"({"enabled":true,"nativeLogin":true} trailing)"),
      Response::json("not json"),
  };
  for (const auto& reply : unusable) {
    server_.script(path, {reply});
    EXPECT_EQ(status(), unreachable) << reply.status << " " << reply.body;
  }
  // The same replies again: the stored token alone turns unreachable into available.
  store_token();
  for (const auto& reply : unusable) {
    server_.script(path, {reply});
    EXPECT_EQ(status(), available()) << reply.status << " " << reply.body;
  }
  // A token stored for another origin does not count.
  fs::remove_all(dir_ / "account" / "issuers");
  ASSERT_TRUE(save_refresh_token(dir_, "https://127.0.0.1:1", "other"));
  server_.script(path, {Response::text(503)});
  EXPECT_EQ(status(), unreachable);
}

TEST_F(AccountStatusCommand, ASendFailureIsTriedOnceMore) {
  const std::string path = "/api/v1/auth/status";
  server_.script(
      path, {Response::with_fault(Fault::reset), Response::json(R"({"enabled":true,"nativeLogin":true})")});
  EXPECT_EQ(status(), available());
  EXPECT_EQ(server_.log_for(path).size(), 2u);

  server_.clear_log();
  // The third scripted reply would give available if it were ever asked for, so unreachable
  // together with two log entries shows that the question ends after the second failure.
  server_.script(path, {Response::with_fault(Fault::reset), Response::with_fault(Fault::close),
                        Response::json(R"({"enabled":true,"nativeLogin":true})")});
  EXPECT_EQ(status(), unreachable) << "no third attempt";
  EXPECT_EQ(server_.log_for(path).size(), 2u);

  // Nothing listening.
  EXPECT_EQ(status("https://127.0.0.1:" + std::to_string(fake_service::unused_port())), unreachable);
}

// The status question has six seconds (not the account requests' fifteen); a service that takes the request and
// never answers counts as a send failure, so the question is asked once more on a fresh client.
TEST_F(AccountStatusCommand, AServiceThatNeverAnswersIsGivenUpAfterSixSecondsAndAskedAgain) {
  const std::string path = "/api/v1/auth/status";
  server_.script(path, {Response::with_fault(Fault::stall_before_head),
                        Response::json(R"({"enabled":true,"nativeLogin":true})")});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(status(), available());
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound leaves half a second of slack under the six-second limit. The upper one rules
  // out a second full wait, since 6 s + 6 s would already reach 12 s.
  EXPECT_GE(took, std::chrono::milliseconds(5500));
  EXPECT_LT(took, std::chrono::seconds(12));
  EXPECT_EQ(server_.log_for(path).size(), 2u);
}

TEST_F(AccountStatusCommand, AnOriginOfAnotherHostLeavesAccountsOff) {
  store_token();
  // Same server and port, but named localhost instead of 127.0.0.1. The token stored for the
  // server's own origin does not help: the answer is unavailable, not the fallback's available.
  EXPECT_EQ(status("https://localhost:" + std::to_string(server_.port())), unavailable);
  EXPECT_TRUE(server_.log().empty()) << "no request is sent";
}

}  // namespace
}  // namespace quillmere::account
