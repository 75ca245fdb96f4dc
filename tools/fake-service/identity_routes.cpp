/*
 * Fakes the sign-in service and the signed-in player's follows and devices on a Server. A sign-in
 * runs through start, which records a transaction, the authorize page, which redirects with its
 * code, and exchange, which checks the code and verifier and issues tokens; refresh and logout
 * then replace or revoke them. The handlers share one IdentityFake, guarded by its mutex, and
 * add_identity_routes returns it so that its owner can steer the answers and read what happened.
 * The routes under /api/v1/me first apply the rate limit, then the bearer check, then the work
 * itself.
 */
#include "identity_routes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_text.hpp"

namespace quillmere::fake_service {

namespace {

using json = nlohmann::json;

// Encodes each three bytes as four characters of six bits, with "-" and "_" for the last two
// digits and no "=" padding. A short last group gives one character more than its bytes: the
// single byte 0xFF becomes "_w", and a 32-byte digest becomes 43 characters.
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t n =
        (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (i + 1 < size) out.push_back(alphabet[(n >> 6) & 63]);
    if (i + 2 < size) out.push_back(alphabet[n & 63]);
  }
  return out;
}

// The S256 challenge of PKCE: the client sends this hash at start and reveals the verifier at
// exchange, where the two are compared.
std::string s256(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  return base64url(digest, size);
}

// A missing member and one that is not a string both read as an empty string, so handlers need no
// type checks of their own.
std::string text_member(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Parses with exceptions turned off. Malformed JSON, arrays and plain values all become an empty
// object, and the handlers then see absent members.
json parse_body(const Request& request) {
  auto doc = json::parse(request.body, nullptr, false);
  return doc.is_object() ? doc : json::object();
}

// The code goes into the JSON unescaped, so it must contain no quotes or backslashes.
Response error(int status, std::string_view code) {
  return Response::json("{\"error\":\"" + std::string(code) + "\"}", status);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would find a match without end.
void replace(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Keeps the unreserved URL characters and writes each other byte as two upper-case hexadecimal
// digits, so a slash becomes "%2F". The loop variable is unsigned to keep the shift and isalnum
// valid for bytes above 127.
std::string percent(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Helpers shared by the handlers. rate_limited, authorized and issue lock the fake's mutex
// themselves, so the handlers call them without holding it; the device helpers take no lock, and
// their callers hold it where they read a stored device.
struct Routes {
  std::shared_ptr<IdentityFake> fake;

  // The bearer token of the request when the fake issued it and has not revoked it.
  // Past the fake's budget of resource requests, the service's rate limit answers.
  std::optional<Response> rate_limited() {
    std::lock_guard lock(fake->mutex);
    // The count moves only while a limit is set. With a limit of 2, the first two requests pass
    // and the third gets 429. Requests without a valid token count too, since this check comes
    // before authorized.
    if (!fake->rate_limit || ++fake->resource_requests <= *fake->rate_limit) return std::nullopt;
    Response r = error(429, "rate_limited");
    r.headers.emplace_back("Retry-After", "30");
    return r;
  }

  bool authorized(const Request& request) {
    auto header = request.header("Authorization");
    if (!header || !header->starts_with("Bearer ")) return false;
    std::lock_guard lock(fake->mutex);
    // Skips the seven characters of "Bearer ", a prefix that must match in case.
    return fake->access_tokens.contains(header->substr(7));
  }

  // A new access token and refresh token as the service's token reply.
  Response issue(std::optional<std::string> keep_refresh) {
    std::lock_guard lock(fake->mutex);
    // One counter numbers tokens, transactions, devices and CSRF values, so the numbers do not
    // repeat but do have gaps within each kind. With 4 already used, this reply carries "at-5"
    // and, unless a refresh token is passed in, "rt-5".
    const std::string n = std::to_string(++fake->next);
    const std::string access = "at-" + n;
    const std::string refresh = keep_refresh ? *keep_refresh : "rt-" + n;
    fake->access_tokens.insert(access);
    // A refresh token passed in is recorded as well, so a preset one that this fake did not make
    // can be used for the next refresh.
    fake->refresh_tokens.insert(refresh);
    json reply = {{"accessToken", access}, {"refreshToken", refresh}, {"expiresIn", fake->expires_in}};
    return Response::json(reply.dump());
  }

  // `json_fields` holds ready JSON members without the outer braces, so it is joined in as text.
  // The id and ETag go through dump, which escapes the quotes that belong to the ETag.
  std::string device_json(const std::string& id, const IdentityFake::Device& d) {
    return "{\"id\":" + json(id).dump() + "," + d.json_fields + ",\"version\":" + std::to_string(d.version) +
           ",\"etag\":" + json(etag(id, d)).dump() + "}";
  }
  // Built from id and version alone: device "dev-3" at version 2 has the ETag "dev-3-v2", quotes
  // included. Every stored change must therefore raise the version.
  static std::string etag(const std::string& id, const IdentityFake::Device& d) {
    return "\"" + id + "-v" + std::to_string(d.version) + "\"";
  }
  // Writes the fixed list of members in a fixed order, with null for absent ones, and drops all
  // others. The contains check must come first, because reading a missing key of a const json
  // object is undefined.
  static std::string device_fields(const json& draft) {
    std::string out;
    for (const char* key : {"name", "cpu", "gpu", "vramGb", "ramGb", "storage", "target"}) {
      if (!out.empty()) out.push_back(',');
      out += json(key).dump() + ":" + (draft.contains(key) ? draft[key].dump() : "null");
    }
    return out;
  }
};

}  // namespace

// Gives out a refresh token that the refresh route accepts, without a sign-in before it.
std::string IdentityFake::issue_refresh_token() {
  std::lock_guard lock(mutex);
  std::string token = "rt-" + std::to_string(++next);
  refresh_tokens.insert(token);
  return token;
}

std::shared_ptr<IdentityFake> add_identity_routes(Server& server) {
  auto fake = std::make_shared<IdentityFake>();
  // The handlers hold shared pointers, so the state lives as long as either the routes or the
  // caller need it.
  auto routes = std::make_shared<Routes>(Routes{fake});

  server.route("GET", "/api/v1/auth/status",
               [](const Request&) { return Response::json(R"({"enabled":true,"nativeLogin":true})"); });

  // The origin is read per request: the routes of a scenario are set up before the server has its port.
  server.route("POST", "/api/v1/auth/native/start", [fake, &server](const Request& request) {
    json body = parse_body(request);
    std::lock_guard lock(fake->mutex);
    // State, code and transaction id share one number: the first call on a fresh fake makes
    // "st-1", "code-1" and "tx-1".
    const std::string n = std::to_string(++fake->next);
    IdentityFake::Transaction tx{text_member(body, "redirectUri"), text_member(body, "codeChallenge"),
                                 text_member(body, "lang"), "st-" + n, "code-" + n};
    const std::string id = "tx-" + n;
    // A preset address may use the same placeholders. The values go in without percent encoding,
    // so they must already fit into a URL.
    std::string url = fake->authorization_url.empty() ? "{origin}/identity/authorize?state={state}&tx={tx}"
                                                      : fake->authorization_url;
    replace(url, "{origin}", server.origin());
    replace(url, "{state}", tx.state);
    replace(url, "{tx}", id);
    fake->transactions[id] = tx;
    return Response::json(json{{"authorizationUrl", url}, {"transactionId", id}}.dump());
  });

  // The sign-in page: the player is taken to be signed in already, so the page sends the browser straight
  // back to the launcher's loopback address, as the real service does after its own sign-in.
  server.route("GET", "/identity/authorize", [fake](const Request& request) {
    // The transaction stays stored, so loading the page again gives the same redirect; only a
    // successful exchange removes it.
    std::lock_guard lock(fake->mutex);
    auto it = fake->transactions.find(request.query_value("tx").value_or(""));
    if (it == fake->transactions.end()) return Response::text(400, "unknown transaction");
    const auto& tx = it->second;
    // The parameters are added after a "?", so the redirect address must come without a query of
    // its own.
    std::string location = tx.redirect_uri;
    switch (fake->authorize) {
      case IdentityFake::Authorize::code:
        location += "?code=" + percent(tx.code) + "&state=" + percent(tx.state);
        break;
      case IdentityFake::Authorize::denied:
        location += "?error=access_denied&state=" + percent(tx.state);
        break;
      // Sends a valid code with a state that differs from the one issued, such as "not-st-1", to
      // exercise the client's own comparison.
      case IdentityFake::Authorize::wrong_state:
        location += "?code=" + percent(tx.code) + "&state=not-" + percent(tx.state);
        break;
    }
    Response r = Response::redirect(302, location);
    // Keeps the browser from storing the redirect, so each visit reaches this handler and its
    // current setting.
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  });

  server.route("POST", "/api/v1/auth/native/exchange", [fake, routes](const Request& request) {
    ++fake->exchange_calls;
    json body = parse_body(request);
    std::optional<std::string> keep;
    {
      // The inner block ends the lock before issue takes it again.
      std::lock_guard lock(fake->mutex);
      auto it = fake->transactions.find(text_member(body, "transactionId"));
      if (it == fake->transactions.end()) return error(400, "invalid_grant");
      // A copy, so it does not depend on the map entry that is erased below.
      const auto tx = it->second;
      const bool ok = text_member(body, "code") == tx.code && text_member(body, "state") == tx.state &&
                      text_member(body, "redirectUri") == tx.redirect_uri &&
                      s256(text_member(body, "codeVerifier")) == tx.challenge;
      // A failed attempt leaves the transaction in place, so a later request with the right values
      // still succeeds.
      if (!ok) return error(400, "invalid_grant");
      fake->transactions.erase(it);  // a code is redeemed once
      keep = fake->exchange_refresh_token;
    }
    return routes->issue(keep);
  });

  server.route("POST", "/api/v1/auth/native/refresh", [fake, routes](const Request& request) {
    ++fake->refresh_calls;
    // Sleeps before taking the lock, so other requests go on meanwhile and two refreshes can
    // overlap. When both carry the same token and rotation is on, the first to take the lock
    // spends it and the other gets 401.
    std::this_thread::sleep_for(fake->refresh_delay);
    const std::string token = text_member(parse_body(request), "refreshToken");
    std::optional<std::string> keep;
    {
      std::lock_guard lock(fake->mutex);
      if (!fake->refresh_tokens.contains(token)) return error(401, "invalid_grant");
      if (fake->keep_refresh_token) {
        // The same refresh token goes back to the client. In both cases earlier access tokens
        // remain accepted.
        keep = token;
      } else {
        fake->refresh_tokens.erase(token);  // rotated: the old one is spent
      }
    }
    return routes->issue(keep);
  });

  server.route("POST", "/api/v1/auth/native/logout", [fake](const Request& request) {
    std::lock_guard lock(fake->mutex);
    // A bearer header revokes that access token alone and the body is not read; without one, the
    // refresh token in the body is revoked. Either way a second logout with the same token gets
    // 401, because erase finds nothing.
    if (auto bearer = request.header("Authorization"); bearer && bearer->starts_with("Bearer ")) {
      const std::string token = bearer->substr(7);
      if (!fake->access_tokens.erase(token)) return error(401, "unauthorized");
      fake->revoked.push_back(token);
      return Response::text(204);
    }
    const std::string token = text_member(parse_body(request), "refreshToken");
    if (!fake->refresh_tokens.erase(token)) return error(401, "invalid_grant");
    fake->revoked.push_back(token);
    return Response::text(204);
  });

  // Each successful call hands out a new CSRF value and so moves the shared counter.
  server.route("GET", "/api/v1/me", [fake, routes](const Request& request) {
    if (auto limited = routes->rate_limited()) return *limited;
    if (!routes->authorized(request)) return error(401, "unauthorized");
    std::lock_guard lock(fake->mutex);
    return Response::json(json{
        {"id", "player-7"},
        {"emailHint", "p***@example.com"},
        {"accountCode", "QM-7Q2K"},
        {"csrfToken", "csrf-" + std::to_string(++fake->next)},
        {"plan", "free"}}.dump());
  });

  server.route("GET", "/api/v1/me/follows", [fake, routes](const Request& request) {
    if (auto limited = routes->rate_limited()) return *limited;
    if (!routes->authorized(request)) return error(401, "unauthorized");
    std::lock_guard lock(fake->mutex);
    json items = json::array();
    for (const auto& id : fake->follows) items.push_back({{"projectId", id}, {"version", 1}});
    return Response::json(json{{"items", items}}.dump());
  });
  // The prefix route guarantees the start of the path, so cutting its length is valid. The rest is
  // decoded: "/api/v1/me/follows/a%2Fb" names the project "a/b".
  const auto follow_id = [](const Request& request) {
    return form_decode(request.path.substr(std::string_view("/api/v1/me/follows/").size()));
  };
  server.route_prefix("PUT", "/api/v1/me/follows/", [fake, routes, follow_id](const Request& request) {
    if (auto limited = routes->rate_limited()) return *limited;
    if (!routes->authorized(request)) return error(401, "unauthorized");
    std::lock_guard lock(fake->mutex);
    const std::string id = follow_id(request);
    // Following twice keeps a single entry and still answers 204, so a client can repeat the
    // request.
    if (std::find(fake->follows.begin(), fake->follows.end(), id) == fake->follows.end())
      fake->follows.push_back(id);
    return Response::text(204);
  });
  server.route_prefix("DELETE", "/api/v1/me/follows/", [fake, routes, follow_id](const Request& request) {
    if (auto limited = routes->rate_limited()) return *limited;
    if (!routes->authorized(request)) return error(401, "unauthorized");
    std::lock_guard lock(fake->mutex);
    auto it = std::find(fake->follows.begin(), fake->follows.end(), follow_id(request));
    // Unlike PUT, a repeated DELETE is told apart: the second one gets 404.
    if (it == fake->follows.end()) return error(404, "not_found");
    fake->follows.erase(it);
    return Response::text(204);
  });

  server.route("GET", "/api/v1/me/devices", [fake, routes](const Request& request) {
    if (auto limited = routes->rate_limited()) return *limited;
    if (!routes->authorized(request)) return error(401, "unauthorized");
    std::lock_guard lock(fake->mutex);
    // Joins the devices as text, since device_json already returns finished JSON; with no devices
    // the list is "[]".
    std::string items;
    for (const auto& [id, device] : fake->devices)
      items += (items.empty() ? "" : ",") + routes->device_json(id, device);
    return Response::json("{\"items\":[" + items + "]}");
  });
  server.route("POST", "/api/v1/me/devices", [fake, routes](const Request& request) {
    if (auto limited = routes->rate_limited()) return *limited;
    if (!routes->authorized(request)) return error(401, "unauthorized");
    // The key is checked before the body, so a request that lacks both gets the error about the
    // key.
    auto key = request.header("Idempotency-Key");
    if (!key || key->empty()) return error(400, "idempotency_key_required");
    json draft = parse_body(request);
    // A body that is not a JSON object arrives here as an empty object and is refused in the same
    // way as a missing name.
    if (!draft.contains("name") || !draft["name"].is_string()) return error(400, "invalid_device");
    std::lock_guard lock(fake->mutex);
    // A repeated key answers the device it made the first time.
    if (auto known = fake->device_by_key.find(*key); known != fake->device_by_key.end())
      return Response::json(routes->device_json(known->second, fake->devices.at(known->second)), 200);
    const std::string id = "dev-" + std::to_string(++fake->next);
    // Versions start at 1, so the first PATCH or DELETE must send the ETag ending in "-v1".
    fake->devices[id] = IdentityFake::Device{Routes::device_fields(draft), 1};
    fake->device_by_key[*key] = id;
    return Response::json(routes->device_json(id, fake->devices[id]), 201);
  });
  const auto device_id = [](const Request& request) {
    return form_decode(request.path.substr(std::string_view("/api/v1/me/devices/").size()));
  };
  server.route_prefix("PATCH", "/api/v1/me/devices/", [fake, routes, device_id](const Request& request) {
    if (auto limited = routes->rate_limited()) return *limited;
    if (!routes->authorized(request)) return error(401, "unauthorized");
    json patch = parse_body(request);
    std::lock_guard lock(fake->mutex);
    auto it = fake->devices.find(device_id(request));
    if (it == fake->devices.end()) return error(404, "not_found");
    // The header must equal the current ETag exactly. A missing header reads as an empty string,
    // which no ETag equals, so it also gets 412, as do "*" and the weak form.
    if (request.header("If-Match").value_or("") != Routes::etag(it->first, it->second))
      return error(412, "precondition_failed");
    // The stored members become an object once braces surround them. Only the name is taken from
    // the patch, and without one the old name stays; device_fields then writes the members back in
    // their fixed order.
    json fields = json::parse("{" + it->second.json_fields + "}");
    fields["name"] = patch.value("name", fields["name"]);
    it->second.json_fields = Routes::device_fields(fields);
    // Rises even when the patch changed nothing, so the ETag the client just used is out of date
    // and the reply carries the next one.
    ++it->second.version;
    return Response::json(routes->device_json(it->first, it->second));
  });
  server.route_prefix("DELETE", "/api/v1/me/devices/", [fake, routes, device_id](const Request& request) {
    if (auto limited = routes->rate_limited()) return *limited;
    if (!routes->authorized(request)) return error(401, "unauthorized");
    std::lock_guard lock(fake->mutex);
    auto it = fake->devices.find(device_id(request));
    if (it == fake->devices.end()) return error(404, "not_found");
    // The same exact match as in PATCH: a client that holds an outdated version cannot delete a
    // device changed since it last read it.
    if (request.header("If-Match").value_or("") != Routes::etag(it->first, it->second))
      return error(412, "precondition_failed");
    fake->devices.erase(it);
    return Response::text(204);
  });
  return fake;
}

}  // namespace quillmere::fake_service
