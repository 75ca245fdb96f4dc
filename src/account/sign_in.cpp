/*
 * Signs a player in through the system browser, using an authorization code with a PKCE verifier
 * and a one-shot listener on 127.0.0.1. The listener opens first because its port is part of the
 * redirect address; the service then returns an authorization URL, which is checked and opened.
 * Connections are accepted in short rounds until one brings the expected state, a cancel or the
 * deadline. The code is exchanged for tokens, the profile is fetched and the session stored, and
 * only then does the waiting browser tab get its result page. account_login wraps this so that one
 * sign-in runs at a time.
 */
#include "account/sign_in.hpp"

#include <sodium.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <variant>

#include "account/account_codes.hpp"
#include "account/account_requests.hpp"
#include "account/loopback.hpp"
#include "account/result_page.hpp"
#include "account/session_tokens.hpp"
#include "json/write.hpp"
#include "platform/socket_peer.hpp"

namespace quillmere::account {

namespace {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// 48 random bytes encode to exactly 64 base64url characters, inside the 43 to 128 that PKCE allows
// for a verifier.
constexpr std::size_t verifier_bytes = 48;
constexpr std::size_t head_read_chunk = 1024;
// Tested after each read is appended, so a head can end up larger: 8191 bytes held plus a full
// read of 1024 gives 9215.
constexpr std::size_t head_limit = 8192;

// Builds a flat object of string values. The length test spots the first member, as `out` then
// holds only the opening brace; {"lang", "en"} alone gives {"lang":"en"}.
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out.push_back(',');
    json::write_string(key, out);
    out.push_back(':');
    json::write_string(value, out);
  }
  out.push_back('}');
  return out;
}

// The one-shot loopback server: a listener on 127.0.0.1 and the connections it accepts, all on one context
// that runs only while the sign-in waits on it, so every wait has its own limit.
class CallbackServer {
 public:
  bool listen() {
    asio::error_code ec;
    acceptor_.open(tcp::v4(), ec);
    // Port 0 lets the system choose a free port, which is read back below. Each step runs only if
    // the one before it succeeded.
    if (!ec) acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    port_ = acceptor_.local_endpoint(ec).port();
    return !ec && port_ != 0;
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Stops new connections only; one that was already accepted stays open, so the result page can
  // still be sent on it.
  void close() {
    asio::error_code ec;
    acceptor_.close(ec);
  }

  // One connection, or none when `limit` passes first (or the accept failed).
  std::optional<tcp::socket> accept(std::chrono::milliseconds limit) {
    std::optional<tcp::socket> accepted;
    // The handler writes to a local variable by reference. That holds because run_for does not
    // return before the handler has run, either with a connection or with the cancellation error.
    acceptor_.async_accept([&](const asio::error_code& ec, tcp::socket socket) {
      if (!ec) accepted.emplace(std::move(socket));
    });
    run_for(limit, [&] {
      asio::error_code ec;
      acceptor_.cancel(ec);
    });
    return accepted;
  }

  // The request head: 1 KiB reads until a blank line or 8 KiB; none on a read error or when `limit` passes.
  std::optional<std::string> read_head(tcp::socket& socket, std::chrono::milliseconds limit) {
    std::string head;
    std::array<char, head_read_chunk> chunk{};
    bool done = false, failed = false;
    // Each completed read starts the next one through this function, so `next` and `chunk` must
    // live until the last handler has run. One read is pending at a time, which lets them share
    // the buffer.
    std::function<void()> next = [&] {
      socket.async_read_some(asio::buffer(chunk), [&](const asio::error_code& ec, std::size_t n) {
        // The peer closing its side ends the head without marking a failure; whatever arrived,
        // even nothing, goes to the parser.
        if (ec == asio::error::eof || (!ec && n == 0)) {
          done = true;
          return;
        }
        if (ec) {
          failed = done = true;
          return;
        }
        head.append(chunk.data(), n);
        // The whole head is searched, not just the new bytes, so a blank line split over two reads
        // is still found.
        if ((head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) || head.size() >= head_limit) {
          done = true;
          return;
        }
        next();
      });
    };
    next();
    run_for(limit, [&] {
      asio::error_code ec;
      socket.cancel(ec);
    });
    // A read cancelled at the limit completes with an error and sets `failed`, so a partial head
    // is discarded.
    if (!done || failed) return std::nullopt;
    return head;
  }

 private:
  // Runs the one pending operation for at most `limit`. The context is stopped if its work ran out
  // in time; if not, `stop` cancels the operation and a second run delivers its handler. On return
  // no handler is left that refers to the caller's locals. The restarts are needed because a
  // stopped context refuses to run.
  template <class Stop>
  void run_for(std::chrono::milliseconds limit, Stop stop) {
    io_.restart();
    io_.run_for(limit);
    if (!io_.stopped()) {
      stop();
      io_.restart();
      io_.run();
    }
  }

  // Declared before the acceptor, which is built from it and must be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
};

void drop(tcp::socket& socket) {
  asio::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// The state travels in the authorization address, which other accounts of the machine can read (a
// browser's command line is public), so the state alone does not prove the callback is the player's: the
// connection must come from a process of this same user.
bool from_this_user(const tcp::socket& socket) {
  // A failed address lookup or an address that is not IPv4 counts as another user, so the
  // connection is refused when in doubt.
  asio::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return false;
  const auto peer = socket.remote_endpoint(ec);
  if (ec || !peer.address().is_v4()) return false;
  platform::LoopbackConnection connection;
  // Local is this server's end of the connection and peer the browser's. The address bytes are in
  // network order, the ports in host order.
  connection.local_address = local.address().to_v4().to_bytes();
  connection.local_port = local.port();
  connection.peer_address = peer.address().to_v4().to_bytes();
  connection.peer_port = peer.port();
  return platform::peer_is_same_user(connection);
}

void answer_and_drop(tcp::socket& socket, int status) {
  (void)loopback::write_callback_response(socket, status, loopback::not_found_body);
  drop(socket);
}

// The connection travels with the code because the browser's request stays unanswered until the
// exchange has succeeded or failed.
struct AcceptedCallback {
  tcp::socket connection;
  std::string code;
  std::string state;
};

// Sends only the challenge, not the verifier. A successful answer without a document becomes an
// http error, so the caller gets either a full reply or a code.
std::expected<NativeStartReply, std::string> start_sign_in(AccountApi& api, std::string_view redirect_uri,
                                                           std::string_view challenge, bool english) {
  auto request = AccountRequest::make("POST", "/api/v1/auth/native/start");
  request.json(json_object(
      {{"redirectUri", redirect_uri}, {"codeChallenge", challenge}, {"lang", english ? "en" : "zh"}}));
  auto reply = send_account_request(api, request, /*fresh=*/true);
  if (!reply) return std::unexpected(reply.error());
  auto start = read_reply<NativeStartReply>(*reply, read_native_start_reply);
  if (!start) return std::unexpected(start.error());
  if (!*start) return std::unexpected(std::string(codes::http_error));
  return std::move(**start);
}

std::expected<TokenReply, std::string> exchange_code(AccountApi& api, const NativeStartReply& start,
                                                     const AcceptedCallback& callback,
                                                     std::string_view verifier,
                                                     std::string_view redirect_uri) {
  // The verifier leaves the process for the first time here; under PKCE the service hashes it and
  // compares the result with the challenge from the start request. The redirect address is the
  // same string that was sent then.
  auto request = AccountRequest::make("POST", "/api/v1/auth/native/exchange");
  request.json(json_object({{"transactionId", start.transaction_id},
                            {"code", callback.code},
                            {"codeVerifier", verifier},
                            {"redirectUri", redirect_uri},
                            {"state", callback.state}}));
  auto reply = send_account_request(api, request);
  if (!reply) return std::unexpected(reply.error());
  auto tokens = read_token_response(*reply);
  if (!tokens) return std::unexpected(tokens.error());
  if (!*tokens) return std::unexpected(std::string(codes::http_error));
  return std::move(**tokens);
}

// Everything after a successful exchange; a failure here revokes the new session (done by the caller).
std::expected<MeReply, std::string> finish_sign_in(AccountSession& session, AccountApi& api,
                                                   const TokenReply& tokens) {
  // The profile is read with the new access token before anything is stored, so a failure up to
  // this point leaves an earlier session untouched.
  auto me = fetch_me(api, tokens.access_token);
  if (!me) return std::unexpected(me.error());
  if (!*me) return std::unexpected(std::string(codes::login_failed));
  SessionLockGuard guard(session);
  // Read before persist_session_tokens replaces the file, as this is the last chance to learn the
  // old token.
  auto previous = restore_stored_session_token(session);
  if (!previous) return std::unexpected(previous.error());
  {
    // Under `tokens`, a cancel and the finish exclude each other: either the cancel is honoured here, or
    // finishing is marked first and every later cancel answers false.
    std::lock_guard lock(session.tokens_mutex);
    if (session.cancel_flag->load()) return std::unexpected(std::string(codes::login_cancelled));
    session.tokens.login_finishing = true;
  }
  if (auto persisted = persist_session_tokens(session, tokens); !persisted)
    return std::unexpected(persisted.error());
  // Must follow the persist call, which clears the cached CSRF token.
  session.store_csrf_token(**me);
  // The earlier session is revoked once the new one is stored. The comparison keeps the sign-in
  // from revoking its own token if the service handed out the same one, and a failed revocation
  // does not undo the sign-in.
  if (*previous && **previous != tokens.refresh_token)
    (void)post_native_logout(api, std::nullopt, **previous);
  return std::move(**me);
}

}  // namespace

// The reserved length includes a terminating zero, and the string is cut at it. With no padding,
// 48 bytes give 64 characters and 32 bytes give 43.
std::string base64url_encode(std::span<const unsigned char> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// libsodium must be initialised first, which run_browser_sign_in does. The raw bytes are wiped
// with sodium_memzero because the compiler may drop an ordinary clear of a buffer that is not read
// again.
std::string new_code_verifier() {
  std::array<unsigned char, verifier_bytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string verifier = base64url_encode(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return verifier;
}

// Hashes the verifier's text and not the 48 bytes behind it, as PKCE's S256 method demands. The
// 32-byte digest becomes 43 characters.
std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url_encode(digest);
}

// Accepts an address only on the service's own scheme, host and port. Below an https base the path
// must also start with /identity/; for an http base the path is free.
std::expected<url::Url, std::string> validate_authorization_url(std::string_view text, const url::Url& base) {
  const auto invalid = [] { return std::unexpected(std::string(codes::authorization_url_invalid)); };
  auto parsed = url::parse(text);
  if (!parsed) return invalid();
  if (base.scheme == "https" && !parsed->path.starts_with("/identity/")) return invalid();
  if ((parsed->scheme != "https" && parsed->scheme != "http") || parsed->scheme != base.scheme)
    return invalid();
  // User information in front of the host can make an address look as if it led elsewhere, so it
  // is refused.
  if (!parsed->username.empty() || !parsed->password.empty()) return invalid();
  if (parsed->host != base.host || parsed->port != base.port) return invalid();
  return *parsed;
}

std::expected<MeReply, std::string> run_browser_sign_in(bool english, AccountSession& session,
                                                        const UriOpener& opener, const SignInTimes& times) {
  auto api = session.client();
  if (!api) return std::unexpected(api.error());
  // A positive result means the library was already initialised; only a negative one is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string(codes::login_failed));
  const std::string verifier = new_code_verifier();
  const std::string challenge = code_challenge(verifier);

  // Accepted sockets run on this object's context, so it is declared before `accepted` and
  // outlives it.
  CallbackServer server;
  if (!server.listen()) return std::unexpected(std::string(codes::callback_bind_failed));
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(server.port()) + "/callback";

  auto start = start_sign_in(**api, redirect_uri, challenge, english);
  if (!start) return std::unexpected(start.error());
  auto authorization = validate_authorization_url(start->authorization_url, (*api)->base_url);
  if (!authorization) return std::unexpected(authorization.error());
  // The state is taken from the address the browser will open, and a callback counts only if it
  // brings the same value. Without one, callbacks could not be matched, so the sign-in stops here.
  const auto expected_state =
      loopback::find_query_value(loopback::parse_query_pairs(authorization->query.value_or("")), "state");
  if (!expected_state || expected_state->empty())
    return std::unexpected(std::string(codes::authorization_url_invalid));

  const auto cancel = session.cancel_flag;
  if (cancel->load()) return std::unexpected(std::string(codes::login_cancelled));
  if (!opener || !opener(authorization->href()))
    return std::unexpected(std::string(codes::browser_open_failed));

  // The wait starts once the browser has been opened. The deadline is tested between rounds, so
  // the loop can overrun it by an accept round and a head read.
  const auto deadline = Clock::now() + times.wait;
  std::optional<AcceptedCallback> accepted;
  while (!accepted) {
    if (cancel->load()) return std::unexpected(std::string(codes::login_cancelled));
    if (Clock::now() >= deadline) return std::unexpected(std::string(codes::callback_timeout));
    // The length of a round also bounds how long a cancel goes unnoticed while no connection
    // arrives.
    auto connection = server.accept(times.accept_round);
    if (!connection) continue;
    // Checked before a byte is read, so a connection from another user gets no answer and cannot
    // use up the head timeout.
    if (!from_this_user(*connection)) {
      drop(*connection);
      continue;
    }
    auto head = server.read_head(*connection, times.head_read);
    if (!head) {
      drop(*connection);  // a browser's silent pre-connection, or a peer that sends nothing
      continue;
    }
    auto request = loopback::parse_callback_request(loopback::head_text(*head));
    if (std::holds_alternative<loopback::NotCallback>(request)) {
      // Browsers may ask for other paths as well; these get a 404 and the wait goes on.
      answer_and_drop(*connection, 404);
    } else if (auto* code = std::get_if<loopback::Code>(&request); code && code->state == *expected_state) {
      accepted.emplace(
          AcceptedCallback{std::move(*connection), std::move(code->code), std::move(code->state)});
    } else if (auto* denied = std::get_if<loopback::Denied>(&request);
               denied && denied->state == *expected_state) {
      // A refusal with the right state is final, so the page is sent at once and the sign-in ends
      // without an exchange.
      loopback::send_callback_result_page(*connection, false, english);
      server.close();
      return std::unexpected(std::string(codes::login_denied));
    } else {
      // A code or refusal with a different state lands here too. It is turned away without ending
      // the wait, so a stray request cannot abort the sign-in.
      answer_and_drop(*connection, 400);
    }
  }
  server.close();

  std::expected<MeReply, std::string> outcome = std::unexpected(std::string());
  auto tokens = exchange_code(**api, *start, *accepted, verifier, redirect_uri);
  if (!tokens) {
    outcome = std::unexpected(tokens.error());
  } else {
    outcome = finish_sign_in(session, **api, *tokens);
    // The service issued a session that this sign-in will not keep: revoke it.
    if (!outcome) (void)post_native_logout(**api, std::nullopt, tokens->refresh_token);
  }
  // Sent only now so that the page shows the real outcome, including a failed exchange or save.
  loopback::send_callback_result_page(accepted->connection, outcome.has_value(), english);
  return outcome;
}

std::expected<AccountProfile, std::string> account_login(AccountSession& session,
                                                         const std::optional<std::string>& locale,
                                                         const UriOpener& opener,
                                                         const std::function<void()>& bring_forward,
                                                         const SignInTimes& times) {
  // Only the exact value `en` selects English; no locale, or one such as `en-US`, gives the
  // Chinese page.
  const bool english = locale && *locale == "en";
  {
    std::lock_guard lock(session.tokens_mutex);
    // Test and set happen under one lock, so of two simultaneous calls one is turned away. The
    // busy call returns before the flag reset below, which leaves a cancel meant for the running
    // sign-in intact.
    if (session.tokens.login_in_progress) return std::unexpected(std::string(codes::login_busy));
    session.cancel_flag->store(false);
    session.tokens.login_in_progress = true;
  }
  // Runs without the mutex, since finish_sign_in and persist_session_tokens lock it themselves.
  auto outcome = run_browser_sign_in(english, session, opener, times);
  {
    std::lock_guard lock(session.tokens_mutex);
    // Both marks are cleared for success and failure alike, or the next sign-in would be reported
    // as busy.
    session.tokens.login_in_progress = false;
    session.tokens.login_finishing = false;
  }
  if (!outcome) return std::unexpected(outcome.error());
  if (bring_forward) bring_forward();
  return AccountProfile::from(*outcome);
}

}  // namespace quillmere::account
