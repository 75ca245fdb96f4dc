// Whether the front end offers accounts at all: the service's own switch, or, when the service gives no
// usable answer, whether this player already holds a stored session. Never an error.
#pragma once

#include <optional>
#include <string>

#include "account/account_session.hpp"
#include "json/schema.hpp"

namespace quillmere::account {

struct AccountStatus {
  std::string kind;                     // "available", "unavailable" or "unreachable"
  std::optional<std::string> base_url;  // the origin's URL text, only when available
};

// The stored refresh token of the current issuer, or none (also without a storage folder).
[[nodiscard]] std::optional<std::string> restore_stored_token(AccountSession& session);

[[nodiscard]] AccountStatus account_status(AccountSession& session);

void serialize_account_status(const AccountStatus& status, std::string& out);

}  // namespace quillmere::account

template <>
struct quillmere::json::Codec<quillmere::account::AccountStatus> {
  static Result<account::AccountStatus> read(const Value&) {
    return std::unexpected(Error{"not read from JSON"});
  }
  static void write(const account::AccountStatus& s, std::string& out) {
    account::serialize_account_status(s, out);
  }
};
