/*
 * Holds the account's shared state: the storage folder, the service origin, the API object and the
 * tokens, each group under its own mutex. initialize fills the first three once the origin passes
 * its checks, and requests then draw their context and client from them.
 */
#include "account/account_session.hpp"

#include "account/account_codes.hpp"
#include "config/config.hpp"

#ifndef QUILLMERE_EXPECTED_SERVICE_HOST
#error "the expected service host is a compiled-in setting"
#endif

namespace quillmere::account {

std::string_view configured_service_origin() {
  return config::service_origin;
}
std::string_view expected_service_host() {
  return QUILLMERE_EXPECTED_SERVICE_HOST;
}

void AccountSession::initialize(const std::filesystem::path& local_data) {
  initialize(local_data, configured_service_origin(), expected_service_host());
}

void AccountSession::initialize(const std::filesystem::path& local_data, std::string_view origin,
                                std::string_view expected_host) {
  auto parsed = url::parse(origin);
  // A refused origin returns before anything is stored. The host must match exactly, so a
  // subdomain of the expected host is turned away.
  if (!parsed || parsed->scheme != "https" || !parsed->host || *parsed->host != expected_host) return;
  {
    std::unique_lock lock(storage_mutex_);
    storage_dir_ = local_data;
  }
  {
    std::unique_lock lock(base_url_mutex_);
    base_url_ = *parsed;
  }
  auto api = new_account_api(*parsed);
  // The API object is built before the lock is taken, and each lock in this method is released
  // before the next, so no two are held together.
  std::unique_lock lock(api_mutex_);
  api_ = std::move(api);
}

std::optional<std::string> AccountSession::csrf_token() {
  std::lock_guard lock(tokens_mutex);
  return tokens.csrf_token;
}

std::optional<std::string> AccountSession::cached_token() {
  return cached_token(std::chrono::steady_clock::now());
}

std::optional<std::string> AccountSession::cached_token(SteadyTime now) {
  std::lock_guard lock(tokens_mutex);
  if (!tokens.access_token || !tokens.expires_at) return std::nullopt;
  // A token counts as expired 30 seconds early: with 30 seconds left it is withheld, with 31 it is
  // returned.
  if (*tokens.expires_at <= now + std::chrono::seconds(30)) return std::nullopt;
  return tokens.access_token;
}

void AccountSession::store_csrf_token(const MeReply& me) {
  std::lock_guard lock(tokens_mutex);
  // Replaces the old value even when the profile carries none.
  tokens.csrf_token = me.csrf_token;
}

std::expected<RequestContext, std::string> AccountSession::request_context() {
  RequestContext context;
  {
    std::shared_lock lock(storage_mutex_);
    if (!storage_dir_) return std::unexpected(std::string(codes::storage_unavailable));
    context.storage_dir = *storage_dir_;
  }
  {
    std::shared_lock lock(base_url_mutex_);
    if (base_url_) {
      context.issuer = base_url_->href();
    } else {
      // client() takes api_mutex_ while base_url_mutex_ is still held; keep that order wherever
      // both are needed.
      auto api = client();
      if (!api) return std::unexpected(std::string(codes::storage_unavailable));
      context.issuer = (*api)->base_url.href();
    }
  }
  while (!context.issuer.empty() && context.issuer.back() == '/') context.issuer.pop_back();
  return context;
}

std::expected<std::shared_ptr<AccountApi>, std::string> AccountSession::client() {
  std::shared_lock lock(api_mutex_);
  if (!api_) return std::unexpected(std::string(codes::account_unavailable));
  // The caller shares ownership, so a later initialize does not pull the object from under a
  // request.
  return api_;
}

bool AccountSession::cancel_login() {
  std::lock_guard lock(tokens_mutex);
  // Checked and flagged under one lock, so the two answers belong to the same moment.
  if (!tokens.login_in_progress || tokens.login_finishing) return false;
  cancel_flag->store(true);
  return true;
}

std::shared_ptr<AccountSession> make_account_session() {
  return std::make_shared<AccountSession>();
}

}  // namespace quillmere::account
