// The session state: origin acceptance, the cached token's 30-second margin, the CSRF cache, the issuer.
#include "account/account_session.hpp"

#include <gtest/gtest.h>

namespace quillmere::account {
namespace {

using namespace std::chrono_literals;

// Drives an AccountSession directly, with no service behind it. Each test builds a fresh session,
// brings it into a state through initialize, store_csrf_token or direct writes to tokens, and
// checks what the accessors then hand out. Whether an origin was accepted shows only afterwards,
// in the results of client() and request_context(). Writes to tokens hold tokens_mutex in a block
// of their own, so the lock is released before the next accessor runs.
TEST(AccountSession, RefusedOriginsLeaveTheSessionUnconfigured) {
  // Letter case alone is accepted in the next test, so it is the trailing dot that refuses the
  // third row.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"http://service.test", "service.test"},
      {"https://other.test", "service.test"},
      {"https://SERVICE.test.", "service.test"},
      {"not a url", "service.test"},
  };
  for (const auto& [origin, host] : refused) {
    AccountSession session;
    session.initialize("/data", origin, host);
    EXPECT_EQ(session.client().error(), "account-unavailable") << origin;
    EXPECT_EQ(session.request_context().error(), "storage-unavailable") << origin;
  }
}

TEST(AccountSession, AcceptedOriginGivesClientAndIssuer) {
  AccountSession session;
  session.initialize("/no/such/folder", "https://Service.Test:8443", "service.test");
  auto api = session.client();
  ASSERT_TRUE(api);
  EXPECT_EQ((*api)->base_url.href(), "https://service.test:8443/");
  auto context = session.request_context();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->storage_dir, "/no/such/folder");
  EXPECT_EQ(context->issuer, "https://service.test:8443");

  // The compiled-in origin names the compiled-in host.
  AccountSession configured;
  configured.initialize("/data");
  EXPECT_TRUE(configured.client());
}

TEST(AccountSession, CachedTokenNeedsMoreThanThirtySecondsLeft) {
  AccountSession session;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.cached_token(now));
  {
    std::lock_guard lock(session.tokens_mutex);
    session.tokens.access_token = "access";
  }
  EXPECT_FALSE(session.cached_token(now)) << "a token without an expiry is never handed out";
  {
    std::lock_guard lock(session.tokens_mutex);
    session.tokens.expires_at = now + 30s;
  }
  EXPECT_FALSE(session.cached_token(now));
  {
    std::lock_guard lock(session.tokens_mutex);
    // With exactly 30 s left the token was withheld and with 30.001 s it is handed out, so the
    // comparison is strict.
    session.tokens.expires_at = now + 30s + 1ms;
  }
  EXPECT_EQ(session.cached_token(now), "access");
}

TEST(AccountSession, CsrfTokenFollowsEveryProfileRead) {
  AccountSession session;
  session.store_csrf_token(MeReply{"u", {}, {}, "c1"});
  EXPECT_EQ(session.csrf_token(), "c1");
  // A reply without a CSRF token clears the cached c1 instead of leaving it in place.
  session.store_csrf_token(MeReply{"u", {}, {}, {}});
  EXPECT_FALSE(session.csrf_token());
}

TEST(AccountSession, CancelAppliesOnlyWhileASignInRunsAndIsNotFinishing) {
  AccountSession session;
  EXPECT_FALSE(session.cancel_login());
  EXPECT_FALSE(session.cancel_flag->load());
  {
    std::lock_guard lock(session.tokens_mutex);
    session.tokens.login_in_progress = true;
  }
  EXPECT_TRUE(session.cancel_login());
  EXPECT_TRUE(session.cancel_flag->load());
  // Reset by hand, so that the last check can tell that a refused cancel leaves the flag alone.
  session.cancel_flag->store(false);
  {
    std::lock_guard lock(session.tokens_mutex);
    session.tokens.login_finishing = true;
  }
  EXPECT_FALSE(session.cancel_login());
  EXPECT_FALSE(session.cancel_flag->load());
}

}  // namespace
}  // namespace quillmere::account
