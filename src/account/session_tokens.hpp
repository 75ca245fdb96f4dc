// Keeping the stored refresh token and the cached access token in step: a valid access token (from the
// cache, or by one refresh at the service however many callers want it), storing a new pair, forgetting the
// session, and on top of them the profile read, session restore and sign-out.
//
// "Signed in" is the refresh-token file of the current issuer; the session is forgotten only when the
// service refuses a refresh and on sign-out. A sign-out that the service did not confirm keeps the player
// signed in, so a network failure never silently drops a session the service still honours.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "account/account_session.hpp"
#include "account/service_types.hpp"

namespace quillmere::account {

// The session's lock, held for a scope and given back on every path.
class SessionLockGuard {
 public:
  explicit SessionLockGuard(AccountSession& session) : session_(&session) { session.session_lock.lock(); }
  ~SessionLockGuard() { release(); }
  SessionLockGuard(const SessionLockGuard&) = delete;
  SessionLockGuard& operator=(const SessionLockGuard&) = delete;
  void release() {
    if (session_) session_->session_lock.unlock();
    session_ = nullptr;
  }

 private:
  AccountSession* session_;
};

[[nodiscard]] std::expected<std::string, std::string> refresh_access_token(AccountSession& session);
[[nodiscard]] std::expected<void, std::string> persist_session_tokens(AccountSession& session,
                                                                      const TokenReply& tokens);
void forget_stored_session(AccountSession& session);
// The stored refresh token; none without one (or without a storage folder); "storage-unavailable" when the
// file work itself could not run.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> restore_stored_session_token(
    AccountSession& session);
[[nodiscard]] std::expected<std::optional<MeReply>, std::string> load_account_profile(
    AccountSession& session);

// The commands.
[[nodiscard]] std::expected<std::optional<AccountProfile>, std::string> account_restore_session(
    AccountSession& session);
[[nodiscard]] std::expected<void, std::string> account_logout(AccountSession& session);

}  // namespace quillmere::account
