// The failure codes of the account commands (a request's own "timeout" and "network-unavailable" are the
// HTTPS client's, in net/net_codes.hpp), and the kinds the account status answers with.
#pragma once

#include <array>
#include <string_view>

namespace quillmere::account::codes {

// A service reply's status or error body.
inline constexpr std::string_view unauthorized = "unauthorized";
// From status 403, when the reply's body names no recognised error.
inline constexpr std::string_view forbidden = "forbidden";
// From status 404, under the same rule.
inline constexpr std::string_view not_found = "not-found";
inline constexpr std::string_view conflict = "conflict";
// From status 412 alone; no body code maps to it.
inline constexpr std::string_view precondition_failed = "precondition-failed";
// From status 429, or from "rate_limited" in the body at any failing status.
inline constexpr std::string_view rate_limited = "rate-limited";
// The fallback for a status without a code of its own: 500 and 400 both end here unless the body
// says more.
inline constexpr std::string_view http_error = "http-error";
// This code and the next two come from the body alone, where the service spells them with
// underscores: "account_frozen" becomes "account-frozen". The status mapping cannot produce them.
inline constexpr std::string_view account_frozen = "account-frozen";
inline constexpr std::string_view notice_required = "notice-required";
inline constexpr std::string_view registration_closed = "registration-closed";

// The session and its stored tokens.
inline constexpr std::string_view storage_unavailable = "storage-unavailable";
// What the session's client() answers while no service origin has been accepted. In the same state
// request_context() answers "storage-unavailable", because it checks the storage folder first.
inline constexpr std::string_view account_unavailable = "account-unavailable";

// The browser sign-in.
inline constexpr std::string_view login_busy = "login-busy";
inline constexpr std::string_view login_failed = "login-failed";
inline constexpr std::string_view login_cancelled = "login-cancelled";
inline constexpr std::string_view login_denied = "login-denied";
inline constexpr std::string_view authorization_url_invalid = "authorization-url-invalid";
inline constexpr std::string_view callback_bind_failed = "callback-bind-failed";
inline constexpr std::string_view callback_timeout = "callback-timeout";
inline constexpr std::string_view browser_open_failed = "browser-open-failed";

// The arguments of the follow and device commands.
inline constexpr std::string_view invalid_project_id = "invalid-project-id";
inline constexpr std::string_view invalid_device_id = "invalid-device-id";
inline constexpr std::string_view invalid_device_name = "invalid-device-name";
inline constexpr std::string_view invalid_device_field = "invalid-device-field";
inline constexpr std::string_view invalid_device_etag = "invalid-device-etag";
inline constexpr std::string_view invalid_idempotency_key = "invalid-idempotency-key";

// The array takes its length and its std::string_view element type from this list. Nothing ties it
// to the constants above, so a new code must be added here by hand or code that walks the array
// will miss it. The entries follow the order of the declarations.
inline constexpr std::array all = {unauthorized,
                                   forbidden,
                                   not_found,
                                   conflict,
                                   precondition_failed,
                                   rate_limited,
                                   http_error,
                                   account_frozen,
                                   notice_required,
                                   registration_closed,
                                   storage_unavailable,
                                   account_unavailable,
                                   login_busy,
                                   login_failed,
                                   login_cancelled,
                                   login_denied,
                                   authorization_url_invalid,
                                   callback_bind_failed,
                                   callback_timeout,
                                   browser_open_failed,
                                   invalid_project_id,
                                   invalid_device_id,
                                   invalid_device_name,
                                   invalid_device_field,
                                   invalid_device_etag,
                                   invalid_idempotency_key};

}  // namespace quillmere::account::codes

// What `account_status` answers in its "kind": never a failure.
namespace quillmere::account::status_kind {

// These three values live in their own namespace and stay out of codes::all, so a lookup among the
// failure codes does not find them.
inline constexpr std::string_view available = "available";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view unreachable = "unreachable";

}  // namespace quillmere::account::status_kind
