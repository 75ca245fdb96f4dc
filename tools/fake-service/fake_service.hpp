// The maker's service, faked on 127.0.0.1 over real HTTPS for the tests and the demo run.
//
// One server object owns a listening socket and a few threads. Routes are registered by method and path (or
// path prefix); each answers a request with a `Response`. A response can also carry a transport fault, so a
// test can script "stall before the head", "reset", "slow body", "broken body" and the like, per route and
// per attempt. Connection-level faults (a handshake that never finishes, a reset right after accept) are
// scripted for the next connections. Every request is logged with its raw target and headers, and accepted
// connections and finished handshakes are counted, so a test can prove that a retry opened a new connection.
//
// The certificate is the one generated into the build folder at configure time; the launcher's test flavour
// trusts its CA.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::fake_service {

using Headers = std::vector<std::pair<std::string, std::string>>;  // raw, in wire order, duplicates kept

struct Request {
  std::string method;
  std::string target;  // the request target exactly as sent: path and query
  std::string path;    // target up to '?'
  std::string query;   // after '?', empty when none
  Headers headers;
  std::string body;
  std::uint64_t connection = 0;  // 1-based number of the connection it arrived on
  std::size_t attempt = 0;       // 0-based count of earlier requests to the same route

  // The first header of that name (case-insensitive), or none.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // How many headers of that name arrived.
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
  // The query pairs decoded from the form encoding, in order.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> query_pairs() const;
  [[nodiscard]] std::optional<std::string> query_value(std::string_view key) const;
};

// How the answer leaves the server.
enum class Fault : std::uint8_t {
  none,
  stall_before_head,  // read the request, then send nothing for `delay` (or until the server stops)
  reset,              // read the request, then reset the connection (RST) without a byte
  close,              // read the request, then close cleanly without a byte
  stall_mid_body,     // send the head and `cut_after` bytes of the body, then stall for `delay`
  reset_mid_body,     // send the head and `cut_after` bytes of the body, then reset
  short_body,         // announce the whole length, send `cut_after` bytes, then close cleanly
  slow_body,          // send the body in `chunk` byte pieces, `delay` apart
  broken_chunked,     // chunked transfer encoding with a malformed chunk size
  garbage_head,       // a status line that is not HTTP
};

struct Response {
  int status = 200;
  Headers headers;  // sent as given; Content-Length is added unless present (or the body is chunked)
  std::string body;
  Fault fault = Fault::none;
  std::chrono::milliseconds delay{0};
  std::size_t cut_after = 0;
  std::size_t chunk = 1024;
  bool keep_alive = true;

  static Response json(std::string body, int status = 200);
  static Response text(int status, std::string body = {});
  static Response redirect(int status, std::string location);
  static Response with_fault(Fault fault, std::chrono::milliseconds delay = std::chrono::hours(1));
};

using Handler = std::function<Response(const Request&)>;

// Faults applied to the next accepted connections, before any byte is read.
enum class ConnectionFault : std::uint8_t {
  none,
  hang_handshake,   // accept, then never answer the TLS handshake (a connect time-out on the client)
  reset_on_accept,  // accept, then reset at once
};

struct LoggedRequest {
  std::uint64_t connection = 0;
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
};

struct Options {
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  // Origins answered with CORS headers; "*" echoes any Origin header.
  std::vector<std::string> cors_origins = {"*"};
  // Called for every request as it is logged (the standalone program prints them).
  std::function<void(const LoggedRequest&)> on_request;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and starts serving. Fails with a message (port taken, certificate missing).
  [[nodiscard]] std::optional<std::string> start(Options options = {});
  void stop();

  [[nodiscard]] std::uint16_t port() const;
  // "https://127.0.0.1:<port>"
  [[nodiscard]] std::string origin() const;

  // Routes: an exact path, or a path prefix. The later registration of the same route replaces the earlier.
  void route(std::string method, std::string path, Handler handler);
  void route_prefix(std::string method, std::string prefix, Handler handler);
  // Answers the next requests to this exact path with these responses in turn (one per attempt), before its
  // handler is consulted again. Applies to any method.
  void script(std::string path, std::vector<Response> responses);
  void script_connections(std::vector<ConnectionFault> faults);

  [[nodiscard]] std::vector<LoggedRequest> log() const;
  [[nodiscard]] std::vector<LoggedRequest> log_for(std::string_view path) const;
  void clear_log();
  [[nodiscard]] std::uint64_t accepted() const;
  [[nodiscard]] std::uint64_t handshakes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on right now (bound, then released).
[[nodiscard]] std::uint16_t unused_port();

// The CA certificate (PEM file) that signed the server's certificate.
[[nodiscard]] std::string test_ca_file();

// The folder that holds the fixture documents (tests/data/catalog in the source tree).
[[nodiscard]] std::string fixture_dir();
// Serves the fixture documents from another folder instead (the standalone program's --fixtures, so the front
// end's tests can serve documents of their own). Call before the server starts; empty restores the default.
void set_fixture_dir(std::string dir);
[[nodiscard]] std::optional<std::string> read_fixture(std::string_view name);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
// Strong ETag of a body: a quoted hash.
[[nodiscard]] std::string etag_of(std::string_view body);
// True when an If-None-Match value matches the ETag (exact, "*", or its weak form).
[[nodiscard]] bool etag_matches(std::string_view if_none_match, std::string_view etag);

// Named set-ups of routes for the standalone program and for tests. Later endpoints add theirs here.
using Scenario = std::function<void(Server&)>;
void register_scenario(std::string name, Scenario scenario);
[[nodiscard]] const Scenario* find_scenario(std::string_view name);
[[nodiscard]] std::vector<std::string> scenario_names();

// The catalog GETs from the fixture documents: bootstrap (with conditional GETs), news, packages per build,
// the manual-downloads listing. Registered as the scenario "catalog".
void add_catalog_routes(Server& server);
// The whole-program window test's scenario: the catalog fixtures and release files served by digest.
void add_window_routes(Server& server);
// The demo run's scenario: the window scenario, the packages of each listed release and the files at their
// release download paths, all from the fixture folder.
void add_demo_routes(Server& server);
// The launcher services' endpoints (usage telemetry); part of the scenario "catalog".
void add_services_routes(Server& server);

}  // namespace quillmere::fake_service
