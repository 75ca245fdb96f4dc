/*
 * Sends account requests and reads what comes back. A request becomes an HTTP request on the API's
 * client, and the outcome is either a reply with a status or an error code. The typed readers and
 * the logout and profile calls build on that one send function.
 */
#include "account/account_requests.hpp"

#include "json/write.hpp"

namespace quillmere::account {

namespace {

// Used when a request sets no timeout of its own.
constexpr std::chrono::milliseconds default_timeout{15000};

}  // namespace

std::expected<AccountReply, std::string> send_account_request(AccountApi& api, const AccountRequest& request,
                                                              bool fresh) {
  auto client = api.http_client(fresh);
  if (!client) return std::unexpected(client.error());
  net::HttpRequest http;
  http.url = api.url_for(request.path);
  http.method = request.method;
  http.headers = request.headers;
  http.timeout = request.timeout.value_or(default_timeout);
  http.max_body = account_reply_cap;
  http.body_for_status = std::nullopt;
  // Bodies of failing statuses are read too, because they may hold the error code that decides
  // before the status.
  http.body_for_any_status = request.read_body;
  // A POST or PUT without a document still announces its empty body.
  if (request.body) {
    http.body = request.body;
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // PATCH gets the same empty body; other methods send none.
    http.body = std::string();
  }
  auto reply = (*client)->send(http);
  if (reply) return AccountReply{reply->status, std::move(reply->body), std::nullopt};
  // The status is known although the body broke off, so it is kept: a 404 can still become
  // "not-found", while a 200 reports the body's failure.
  if (reply.error().stage == net::HttpFailure::Stage::body && reply.error().status != 0)
    return AccountReply{reply.error().status, std::string(),
                        std::string(net::http_error_code(reply.error()))};
  return std::unexpected(std::string(net::http_error_code(reply.error())));
}

std::expected<std::optional<TokenReply>, std::string> read_token_response(const AccountReply& reply) {
  return read_reply<TokenReply>(reply, read_token_reply);
}

std::expected<std::optional<DeviceRecord>, std::string> read_device_response(const AccountReply& reply) {
  return read_reply<DeviceRecord>(
      reply, [](std::string_view body) { return json::decode_text<DeviceRecord>(body); });
}

std::string refresh_token_body(std::string_view token) {
  std::string out = "{\"refreshToken\":";
  // The JSON writer quotes and escapes the token, so a quote mark inside it cannot end the string
  // early.
  json::write_string(token, out);
  out.push_back('}');
  return out;
}

std::expected<void, std::string> post_native_logout(AccountApi& api,
                                                    const std::optional<std::string>& access_token,
                                                    const std::optional<std::string>& refresh_token) {
  auto request = AccountRequest::make("POST", "/api/v1/auth/native/logout");
  // Only the status counts, so a failing logout is named by status_error_code without the body.
  request.read_body = false;
  if (access_token) {
    request.bearer(*access_token);
  } else if (refresh_token) {
    request.json(refresh_token_body(*refresh_token));
  }
  auto reply = send_account_request(api, request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == 200 || reply->status == 204) return {};
  return std::unexpected(std::string(status_error_code(reply->status)));
}

std::expected<std::optional<MeReply>, std::string> fetch_me(AccountApi& api, std::string_view access_token) {
  auto request = AccountRequest::make("GET", "/api/v1/me");
  request.bearer(access_token);
  auto reply = send_account_request(api, request);
  if (!reply) return std::unexpected(reply.error());
  // Caught before read_reply, which would turn a 401 into an error instead of "no profile".
  if (reply->status == 401) return std::optional<MeReply>();
  return read_reply<MeReply>(*reply, read_me_reply);
}

}  // namespace quillmere::account
