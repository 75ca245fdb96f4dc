/*
 * Manages the life of a session's tokens: the refresh token lives in a file per issuer, the access
 * token and its expiry in memory. A cached token is used while it lasts; otherwise one caller at a
 * time takes the session lock, trades the stored refresh token for a new pair and saves it. Two
 * locks are involved: the session lock spans whole operations including network calls, while
 * `tokens_mutex` covers only brief access to the cached fields. Profile reads and session restore
 * build on the refresh, and an empty result there means signed out, as opposed to an error.
 */
#include "account/session_tokens.hpp"

#include <chrono>
#include <exception>

#include "account/account_codes.hpp"
#include "account/account_requests.hpp"
#include "account/token_storage.hpp"

namespace quillmere::account {

namespace {

// now + max(lifetime, 60 s), saturating at the clock's end instead of wrapping.
SteadyTime expiry_after(SteadyTime now, std::uint64_t expires_in) {
  // A reply of 0 or 30 seconds counts as 60, while 3600 stays 3600.
  const std::uint64_t lifetime = std::max<std::uint64_t>(expires_in, 60);
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(SteadyTime::max() - now).count();
  // The comparison is made unsigned, before the cast below, so a huge lifetime cannot turn
  // negative.
  if (room <= 0 || lifetime >= static_cast<std::uint64_t>(room)) return SteadyTime::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(lifetime));
}

}  // namespace

// The file is written first and the cache changed only after that succeeded, so a failed save
// leaves the cached token as it was. Both callers in the account code hold the session lock.
std::expected<void, std::string> persist_session_tokens(AccountSession& session, const TokenReply& tokens) {
  auto context = session.request_context();
  if (!context) return std::unexpected(std::string(codes::storage_unavailable));
  try {
    auto saved =
        save_refresh_token_blocking(context->storage_dir, context->issuer, tokens.refresh_token).get();
    if (!saved) return std::unexpected(std::string(codes::storage_unavailable));
  } catch (const std::exception&) {
    return std::unexpected(std::string(codes::storage_unavailable));
  }
  std::lock_guard lock(session.tokens_mutex);
  session.tokens.access_token = tokens.access_token;
  session.tokens.expires_at = expiry_after(std::chrono::steady_clock::now(), tokens.expires_in);
  // The old CSRF token belongs to the earlier pair. Callers that have a profile store the new one
  // after this call, since it would be erased here.
  session.tokens.csrf_token.reset();
  return {};
}

void forget_stored_session(AccountSession& session) {
  {
    // Memory is cleared before the file work, so the cached token is gone even when there is no
    // request context or the deletion throws.
    std::lock_guard lock(session.tokens_mutex);
    session.tokens.access_token.reset();
    session.tokens.expires_at.reset();
    session.tokens.csrf_token.reset();
  }
  auto context = session.request_context();
  if (!context) return;
  try {
    delete_refresh_token_blocking(context->storage_dir, context->issuer).get();
  } catch (const std::exception&) {
    // A file that cannot be deleted stays; the next restore finds it.
  }
}

std::expected<std::optional<std::string>, std::string> restore_stored_session_token(AccountSession& session) {
  auto context = session.request_context();
  // Without a context there is no folder to read, which counts as signed out and not as a failure.
  if (!context) return std::optional<std::string>();
  try {
    return load_refresh_token_blocking(context->storage_dir, context->issuer).get();
  } catch (const std::exception&) {
    return std::unexpected(std::string(codes::storage_unavailable));
  }
}

// The cache is asked once without the lock for the common case and again under it. The lock is
// held through the request and the save, so callers that waited find the new token instead of
// spending the refresh token a second time.
std::expected<std::string, std::string> refresh_access_token(AccountSession& session) {
  if (auto token = session.cached_token()) return *token;
  SessionLockGuard guard(session);
  // A refresh that finished while this call waited has cached a fresh token.
  if (auto token = session.cached_token()) return *token;
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  auto stored = restore_stored_session_token(session);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string(codes::unauthorized));
  auto request = AccountRequest::make("POST", "/api/v1/auth/native/refresh");
  request.json(refresh_token_body(**stored));
  auto reply = send_account_request(**api, request);
  if (!reply) return std::unexpected(reply.error());
  auto tokens = read_token_response(*reply);
  if (!tokens) {
    // Only these two answers end the session, and both reach the caller as unauthorized. After a
    // network or server error the stored token stays for another try.
    if (tokens.error() == codes::unauthorized || tokens.error() == codes::forbidden) {
      forget_stored_session(session);
      return std::unexpected(std::string(codes::unauthorized));
    }
    return std::unexpected(tokens.error());
  }
  if (!*tokens) return std::unexpected(std::string(codes::http_error));
  if (auto persisted = persist_session_tokens(session, **tokens); !persisted)
    return std::unexpected(persisted.error());
  return (*tokens)->access_token;
}

std::expected<std::optional<MeReply>, std::string> load_account_profile(AccountSession& session) {
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  auto token = refresh_access_token(session);
  if (!token) {
    // Being signed out is a normal result here, so it becomes an empty profile.
    if (token.error() == codes::unauthorized) return std::optional<MeReply>();
    return std::unexpected(token.error());
  }
  auto me = fetch_me(**api, *token);
  if (!me) return std::unexpected(me.error());
  if (!*me) return std::optional<MeReply>();
  session.store_csrf_token(**me);
  return me;
}

std::expected<std::optional<AccountProfile>, std::string> account_restore_session(AccountSession& session) {
  if (!session.client()) return std::optional<AccountProfile>();
  auto stored = restore_stored_session_token(session);
  if (!stored) return std::unexpected(stored.error());
  // The stored token decides, even if an access token is still cached, and without one no request
  // is made.
  if (!*stored) return std::optional<AccountProfile>();
  auto me = load_account_profile(session);
  if (!me) return std::unexpected(me.error());
  if (!*me) return std::optional<AccountProfile>();
  return AccountProfile::from(**me);
}

std::expected<void, std::string> account_logout(AccountSession& session) {
  auto api = session.client();
  if (!api) return {};
  // A sign-in still waiting for its callback stops, even while another operation holds the lock.
  session.cancel_flag->store(true);
  SessionLockGuard guard(session);
  std::optional<std::string> access;
  {
    // Copied under the mutex so that the requests below run without holding it.
    std::lock_guard lock(session.tokens_mutex);
    access = session.tokens.access_token;
  }
  auto stored = restore_stored_session_token(session);
  if (!stored) return std::unexpected(stored.error());
  // Starts out as success: with neither a stored nor a cached token there is nothing to revoke and
  // only the local state is cleared.
  std::expected<void, std::string> answer;
  if (*stored) {
    // The refresh token is tried first. If the service no longer accepts it, a cached access token
    // gets a second attempt.
    answer = post_native_logout(**api, std::nullopt, *stored);
    if (!answer && answer.error() == codes::unauthorized && access)
      answer = post_native_logout(**api, access, std::nullopt);
  } else if (access) {
    answer = post_native_logout(**api, access, std::nullopt);
  }
  // An unauthorized answer means the service holds no such session any more, so it ends like a
  // confirmed sign-out.
  if (answer || answer.error() == codes::unauthorized) {
    forget_stored_session(session);
    return {};
  }
  // The service did not confirm: the player stays signed in.
  return std::unexpected(answer.error());
}

}  // namespace quillmere::account
