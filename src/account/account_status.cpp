/*
 * Asks the service whether accounts are switched on and turns the answer into a kind plus, when
 * available, the origin. A clear yes or no from the service settles it; a transport failure, an
 * unexpected status or an unreadable body falls through to the stored refresh token, whose
 * presence alone then counts as available. Without an account client the result is unavailable and
 * neither step runs.
 */
#include "account/account_status.hpp"

#include "account/account_codes.hpp"
#include "account/token_storage.hpp"

namespace quillmere::account {
namespace {

constexpr std::size_t reply_limit = 4 * 1024 * 1024;

enum class Outcome { available, unavailable, no_answer };

Outcome ask_service(AccountApi& api) {
  net::HttpRequest request;
  request.url = api.url_for("/api/v1/auth/status");
  request.timeout = std::chrono::seconds(6);
  // Both success statuses carry the document; an error body is of no use here.
  request.body_for_status = std::nullopt;
  request.body_for_any_status = true;
  request.max_body = reply_limit;
  // Only a failure in the send stage earns the second attempt; a failure at another stage, or a
  // reply with another status, ends the loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Every attempt starts on a fresh client, so a dead connection is never reused.
    auto client = api.http_client(true);
    if (!client) return Outcome::no_answer;
    auto reply = (*client)->send(request);
    if (!reply) {
      if (reply.error().stage == net::HttpFailure::Stage::send) continue;
      return Outcome::no_answer;
    }
    if (reply->status != 200 && reply->status != 201) return Outcome::no_answer;
    auto status = read_auth_status_reply(reply->body);
    if (!status) return Outcome::no_answer;
    // Both switches must be on. A service that is enabled but lacks native login is a firm no,
    // which a stored token does not overturn.
    return status->enabled && status->native_login ? Outcome::available : Outcome::unavailable;
  }
  return Outcome::no_answer;
}

}  // namespace

std::optional<std::string> restore_stored_token(AccountSession& session) {
  auto context = session.request_context();
  if (!context) return std::nullopt;
  // Waits for the load to finish, so the calling thread is held.
  return load_refresh_token_blocking(context->storage_dir, context->issuer).get();
}

AccountStatus account_status(AccountSession& session) {
  auto api = session.client();
  if (!api) return {std::string(status_kind::unavailable), std::nullopt};
  const std::string origin = (*api)->base_url.href();
  switch (ask_service(**api)) {
    case Outcome::available:
      return {std::string(status_kind::available), origin};
    case Outcome::unavailable:
      return {std::string(status_kind::unavailable), std::nullopt};
    case Outcome::no_answer:
      break;
  }
  if (restore_stored_token(session)) return {std::string(status_kind::available), origin};
  return {std::string(status_kind::unreachable), std::nullopt};
}

void serialize_account_status(const AccountStatus& status, std::string& out) {
  out.append("{\"kind\":");
  json::encode_into(status.kind, out);
  out.append(",\"mode\":\"native\",\"baseUrl\":");
  json::encode_into(status.base_url, out);
  out.push_back('}');
}

}  // namespace quillmere::account
