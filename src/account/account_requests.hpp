// Requests to the account API and the rules that read their replies.
//
// Every request goes to the service origin on the API's cached client (or, for the two that ask for it, a
// freshly built one). A reply of 200 or 201 is read as its document, 204 is "no value", and any other status
// becomes one account error code, a recognised error code in the body deciding before the status. Nothing
// of a token, a body or an Authorization header ever reaches an error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_api.hpp"
#include "account/account_errors.hpp"
#include "account/service_types.hpp"
#include "net/http_client.hpp"
#include "net/net_codes.hpp"

namespace quillmere::account {

// A reply body is a few kilobytes; anything far larger is not one of ours.
inline constexpr std::size_t account_reply_cap = 4 * 1024 * 1024;

struct AccountRequest {
  std::string method = "GET";
  std::string path;  // absolute: "/api/v1/..."
  net::HeaderList headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;
  bool read_body = true;  // false: only the status matters and the body is never read

  [[nodiscard]] static AccountRequest make(std::string method, std::string path) {
    AccountRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    return r;
  }
  AccountRequest& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  AccountRequest& bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token));
  }
  // Adds "Content-Type: application/json" in the header order and the body to send.
  AccountRequest& json(std::string text) {
    header("Content-Type", "application/json");
    body = std::move(text);
    return *this;
  }
};

// A reply whose head arrived. A body that could not be read is reported with it (`body_failure`), so the
// reply rules can tell a success body that broke off from an error body that did.
struct AccountReply {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> body_failure;  // "timeout" or "network-unavailable"
};

// Sends the request. A failure before the reply head is "timeout" or "network-unavailable".
[[nodiscard]] std::expected<AccountReply, std::string> send_account_request(AccountApi& api,
                                                                            const AccountRequest& request,
                                                                            bool fresh = false);

// The reply rule: 200 or 201 read as the document (a body that breaks off or does not decode is
// "timeout"/"network-unavailable"), 204 no value, anything else `map_account_api_error`.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, std::string> read_reply(
    const AccountReply& reply, json::Result<T> (*reader)(std::string_view)) {
  if (reply.status == 200 || reply.status == 201) {
    if (reply.body_failure) return std::unexpected(*reply.body_failure);
    auto value = reader(reply.body);
    if (!value) return std::unexpected(std::string(net::codes::network_unavailable));
    return std::optional<T>(std::move(*value));
  }
  if (reply.status == 204) return std::optional<T>();
  // An error body that could not be read counts as no body.
  return std::unexpected(
      std::string(map_account_api_error(reply.status, reply.body_failure ? std::string_view() : reply.body)));
}

[[nodiscard]] std::expected<std::optional<TokenReply>, std::string> read_token_response(
    const AccountReply& reply);
[[nodiscard]] std::expected<std::optional<DeviceRecord>, std::string> read_device_response(
    const AccountReply& reply);

// Revokes a session at the service: with an access token as bearer (and no body), else with the refresh
// token in the body, else a bare POST. Only 200 and 204 are success.
[[nodiscard]] std::expected<void, std::string> post_native_logout(
    AccountApi& api, const std::optional<std::string>& access_token,
    const std::optional<std::string>& refresh_token);

// The profile for an access token; none when the service answers 401 (the token is not accepted) or 204.
[[nodiscard]] std::expected<std::optional<MeReply>, std::string> fetch_me(AccountApi& api,
                                                                          std::string_view access_token);

// {"refreshToken": token}
[[nodiscard]] std::string refresh_token_body(std::string_view token);

}  // namespace quillmere::account
