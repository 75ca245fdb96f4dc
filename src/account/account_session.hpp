// The account's shared state: in memory only, the short-lived parts of a signed-in session (access token
// with its expiry, CSRF token), the sign-in flags and its cancel flag, the account API handle, the storage
// folder of the refresh token and the accepted service origin. The refresh token itself is never held here.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "account/account_api.hpp"
#include "account/service_types.hpp"
#include "url/url.hpp"

namespace quillmere::account {

using SteadyTime = std::chrono::steady_clock::time_point;

struct TokenCache {
  std::optional<std::string> access_token;
  std::optional<std::string> csrf_token;
  std::optional<SteadyTime> expires_at;
  bool login_in_progress = false;
  bool login_finishing = false;
};

struct RequestContext {
  std::filesystem::path storage_dir;
  std::string issuer;  // the service origin without trailing "/"
};

// The compiled-in service origin and the host it must name.
[[nodiscard]] std::string_view configured_service_origin();
[[nodiscard]] std::string_view expected_service_host();

class AccountSession {
 public:
  // Takes the folder and accepts the compiled-in origin; a refused origin leaves the session unconfigured.
  void initialize(const std::filesystem::path& local_data);
  // The same with the origin and its expected host given (the test runner's fake service).
  void initialize(const std::filesystem::path& local_data, std::string_view origin,
                  std::string_view expected_host);

  [[nodiscard]] std::optional<std::string> csrf_token();
  [[nodiscard]] std::optional<std::string> cached_token();
  [[nodiscard]] std::optional<std::string> cached_token(SteadyTime now);
  void store_csrf_token(const MeReply& me);
  [[nodiscard]] std::expected<RequestContext, std::string> request_context();
  [[nodiscard]] std::expected<std::shared_ptr<AccountApi>, std::string> client();
  [[nodiscard]] bool cancel_login();

  // For the sign-in, token refresh and sign-out.
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::mutex tokens_mutex;
  TokenCache tokens;
  // One holder at a time; may be held across network exchanges and file work. A plain mutex, taken and
  // given back on one thread by SessionLockGuard.
  std::mutex session_lock;

 private:
  std::shared_mutex api_mutex_;
  std::shared_ptr<AccountApi> api_;
  std::shared_mutex storage_mutex_;
  std::optional<std::filesystem::path> storage_dir_;
  std::shared_mutex base_url_mutex_;
  std::optional<url::Url> base_url_;
};

// The empty state registered at start-up.
[[nodiscard]] std::shared_ptr<AccountSession> make_account_session();

}  // namespace quillmere::account
