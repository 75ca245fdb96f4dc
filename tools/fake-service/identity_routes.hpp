// The account service's identity endpoints, faked: native sign-in (start, the authorization page a real
// browser follows, the code exchange with its PKCE check), refresh with rotation, revocation, the profile,
// followed projects and registered devices with entity tags. Tests read and steer it through the returned
// state; scripted responses (Server::script) still come first, for statuses, error bodies and faults.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_service.hpp"

namespace quillmere::fake_service {

struct IdentityFake {
  // How the authorization page answers: redirect with a code, with error=access_denied, or with a state
  // that is not the transaction's.
  enum class Authorize { code, denied, wrong_state };

  std::mutex mutex;
  Authorize authorize = Authorize::code;
  // The authorization URL handed out by start; "{origin}", "{state}" and "{tx}" are filled in. Empty: the
  // regular "{origin}/identity/authorize?state={state}&tx={tx}".
  std::string authorization_url;
  std::uint64_t expires_in = 3600;
  // Refresh answers after this long, so concurrent callers overlap.
  std::chrono::milliseconds refresh_delay{0};
  // The next refresh hands back the same refresh token instead of a new one.
  bool keep_refresh_token = false;
  // How many profile, follow and device requests are served before the rate limit answers 429.
  std::optional<int> rate_limit;
  int resource_requests = 0;
  // The code exchange hands back this refresh token instead of a new one (a service that keeps sessions).
  std::optional<std::string> exchange_refresh_token;

  struct Transaction {
    std::string redirect_uri, challenge, lang, state, code;
  };
  std::map<std::string, Transaction> transactions;  // by transaction id
  std::set<std::string> access_tokens, refresh_tokens;
  std::vector<std::string> revoked;  // refresh tokens and access tokens revoked, in order
  std::atomic<int> refresh_calls{0};
  std::atomic<int> exchange_calls{0};
  std::uint64_t next = 0;

  struct Device {
    std::string json_fields;  // the record's members after id (name ... target), compact
    std::uint64_t version = 1;
  };
  std::map<std::string, Device> devices;             // by id, in id order
  std::map<std::string, std::string> device_by_key;  // idempotency key -> id
  std::vector<std::string> follows;

  // Issues a session directly (as if signed in before): the refresh token, valid at the fake.
  std::string issue_refresh_token();
};

std::shared_ptr<IdentityFake> add_identity_routes(Server& server);

}  // namespace quillmere::fake_service
