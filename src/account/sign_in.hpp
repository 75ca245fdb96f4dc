// Browser sign-in as native apps do it safely (RFC 8252): the player signs in in the system browser, never
// inside the launcher; the authorization code comes back to a one-shot HTTP server on 127.0.0.1, and only
// this process can redeem it, because the exchange needs the PKCE verifier (RFC 7636, S256) whose hash the
// start request sent.
//
// A cancelled or failed sign-in leaves the player as they were: the stored session and the cached tokens
// change only once the new refresh token is saved, and a session issued by a sign-in that then failed is
// revoked at the service.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/account_session.hpp"
#include "account/service_types.hpp"
#include "url/url.hpp"

namespace quillmere::account {

// Opens one address in the default browser; answers only success or failure.
using UriOpener = std::function<std::expected<void, std::string>(std::string_view url)>;

// Base64 with the URL-safe alphabet and no padding.
[[nodiscard]] std::string base64url_encode(std::span<const unsigned char> bytes);
// 48 bytes of the system's cryptographic randomness as 64 base64url characters.
[[nodiscard]] std::string new_code_verifier();
// base64url(SHA-256(verifier)): 43 characters.
[[nodiscard]] std::string code_challenge(std::string_view verifier);

// The authorization page must be the service's own: same scheme and origin, an https page under
// "/identity/", and no user information. Anything else is "authorization-url-invalid".
[[nodiscard]] std::expected<url::Url, std::string> validate_authorization_url(std::string_view text,
                                                                              const url::Url& base);

// The waits of one sign-in; the defaults are the product's, tests shorten the deadline.
struct SignInTimes {
  std::chrono::milliseconds wait{300000};
  std::chrono::milliseconds accept_round{200};
  std::chrono::milliseconds head_read{500};
};

[[nodiscard]] std::expected<MeReply, std::string> run_browser_sign_in(bool english, AccountSession& session,
                                                                      const UriOpener& opener,
                                                                      const SignInTimes& times = {});

// The command: "login-busy" while another sign-in runs; on success `bring_forward` shows the main window.
[[nodiscard]] std::expected<AccountProfile, std::string> account_login(
    AccountSession& session, const std::optional<std::string>& locale, const UriOpener& opener,
    const std::function<void()>& bring_forward, const SignInTimes& times = {});

}  // namespace quillmere::account
