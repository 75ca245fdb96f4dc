// The server: Asio coroutines over OpenSSL, one coroutine per connection, a small pool of threads so a
// handler or a scripted stall never holds up other connections.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "fake_service.hpp"
#include "http_text.hpp"

namespace quillmere::fake_service {

namespace {

using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// When this much arrives without a blank line, async_read_until fails and the connection ends
// without an answer.
constexpr std::size_t max_head_bytes = 64 * 1024;
// A request that declares a longer body is dropped without an answer, before the rest of the body
// is read.
constexpr std::size_t max_request_body = 64 * 1024 * 1024;

// `prefix` decides whether `path` must equal the request's path or only begin it. For each method,
// path and kind there is at most one entry, as adding another replaces it.
struct Route {
  std::string method;
  std::string path;
  bool prefix = false;
  Handler handler;
};

}  // namespace

// State shared by the pool threads and the Server's callers. The mutex guards the containers
// declared after it, and the counters are atomic; start sets the options, TLS context, acceptor
// and port before it launches the threads.
struct Server::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  Options options;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::vector<Route> routes;
  // One-time answers by request path, whatever the method. A drained queue stays in the map, which
  // is why answer also checks for an empty one.
  std::map<std::string, std::deque<Response>, std::less<>> scripts;
  // Requests so far by path, over all methods; clear_log leaves these counts alone.
  std::map<std::string, std::size_t, std::less<>> attempts;
  std::deque<ConnectionFault> connection_faults;
  std::vector<LoggedRequest> log;
  // Raised for each TCP connection, and the new value is that connection's number, from 1.
  // `handshakes` rises only once TLS is up.
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> handshakes{0};

  // Each accepted connection uses up one entry, so the script {none, reset_on_accept} spares the
  // first connection and resets the second.
  ConnectionFault next_connection_fault() {
    std::lock_guard lock(mutex);
    if (connection_faults.empty()) return ConnectionFault::none;
    ConnectionFault f = connection_faults.front();
    connection_faults.pop_front();
    return f;
  }

  // Logs the request, numbers its attempt and picks the response: a scripted one first, else the handler.
  Response answer(Request& request) {
    std::optional<Response> scripted;
    Handler handler;
    {
      // The lock covers only the bookkeeping and the choice. The handler is copied out and run
      // after it, so it may call Server functions that take this mutex, and a slow one holds up no
      // other request.
      std::lock_guard lock(mutex);
      // The first request to a path gets 0. Scripted answers count too: after one of them, the
      // handler first sees attempt 1.
      request.attempt = attempts[request.path]++;
      log.push_back({request.connection, request.method, request.target, request.headers, request.body});
      if (auto it = scripts.find(request.path); it != scripts.end() && !it->second.empty()) {
        scripted = std::move(it->second.front());
        it->second.pop_front();
      } else {
        const Route* best = nullptr;
        for (const Route& r : routes) {
          if (r.method != request.method) continue;
          const bool hit = r.prefix ? request.path.starts_with(r.path) : request.path == r.path;
          // An exact route beats a prefix, and a longer prefix beats a shorter one. With prefixes
          // "/a" and "/a/b" and the exact "/a/b/c", a request for "/a/b/x" goes to "/a/b".
          if (hit && (!best || (best->prefix && (!r.prefix || r.path.size() > best->path.size())))) best = &r;
        }
        if (best) handler = best->handler;
      }
    }
    // Runs on a pool thread outside the lock, perhaps several at once, and before the response is
    // made.
    if (options.on_request)
      options.on_request(
          LoggedRequest{request.connection, request.method, request.target, request.headers, request.body});
    Response response;
    if (scripted) {
      response = std::move(*scripted);
    } else if (request.method == "OPTIONS" && request.header("Origin")) {
      // Comes after scripted answers but before routes, so an OPTIONS route is reached only by
      // requests without an Origin.
      response = preflight(request);
    } else if (!handler) {
      response = Response::json(R"({"error":"not_found"})", 404);
    } else {
      try {
        response = handler(request);
      } catch (const std::exception& e) {
        response = Response::text(500, e.what());
      }
    }
    // Scripted answers, 404s and 500s get these headers too, so a page from an allowed origin can
    // read them.
    add_cors(request, response);
    return response;
  }

  bool origin_allowed(std::string_view origin) const {
    return std::any_of(options.cors_origins.begin(), options.cors_origins.end(),
                       [&](const std::string& o) { return o == "*" || o == origin; });
  }

  // The Origin header must be present, which answer checks before calling. A refused origin gets a
  // bare 204; for an allowed one, add_cors supplies Access-Control-Allow-Origin afterwards.
  Response preflight(const Request& request) const {
    Response r = Response::text(204);
    if (!origin_allowed(*request.header("Origin"))) return r;
    r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    r.headers.emplace_back("Access-Control-Allow-Headers",
                           request.header("Access-Control-Request-Headers")
                               .value_or("If-None-Match, Cache-Control, Content-Type, Authorization"));
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    return r;
  }

  void add_cors(const Request& request, Response& response) const {
    auto origin = request.header("Origin");
    if (!origin || !origin_allowed(*origin)) return;
    response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    // The header above repeats the caller's own origin, so caches must keep answers for different
    // origins apart.
    response.headers.emplace_back("Vary", "Origin");
    response.headers.emplace_back("Access-Control-Expose-Headers", "ETag");
  }
};

namespace {

// Suspends only this coroutine; the thread goes back to serving other connections.
awaitable<void> pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(use_awaitable);
}

void reset_now(tcp::socket& socket) {
  asio::error_code ignored;
  // With a linger time of zero, close drops unsent data and sends a reset instead of an orderly
  // end.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
#ifdef _WIN32
  // Under wine the close of a socket tied to a completion port was seen to leave the connection open until
  // the process ended, so the client waited for its own timeout; shutting it down first ends it at once.
  socket.shutdown(tcp::socket::shutdown_both, ignored);
#endif
  socket.close(ignored);
}

awaitable<void> send(TlsStream& stream, std::string_view bytes) {
  co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), use_awaitable);
}

// Writes the response as its fault says. Returns whether the connection may carry another request.
awaitable<bool> respond(TlsStream& stream, const Request& request, const Response& r) {
  // These faults act before a proper head is written. Returning false makes serve end the
  // connection.
  switch (r.fault) {
    case Fault::stall_before_head:
      co_await pause(r.delay);
      co_return false;
    case Fault::reset:
      reset_now(stream.next_layer());
      co_return false;
    case Fault::close:
      co_return false;
    case Fault::garbage_head:
      co_await send(stream, "SPLAT 99 what\r\n\r\n");
      co_return false;
    default:
      break;
  }
  const bool chunked = r.fault == Fault::broken_chunked;
  // Such answers have no body by the rules of HTTP; on a kept connection the client would take its
  // bytes for the start of the next response.
  const bool head_only = request.method == "HEAD" || r.status == 204 || r.status == 304;
  std::string head = status_line(r.status);
  bool has_length = false;
  for (const auto& [name, value] : r.headers) {
    // A length given in the headers replaces the computed one, which lets a response declare a
    // size that its body does not have.
    if (equals_ignore_case(name, "Content-Length")) has_length = true;
    head += name + ": " + value + "\r\n";
  }
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!has_length && r.status != 204 && r.status != 304) {
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  if (!r.keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  co_await send(stream, head);
  if (head_only) co_return r.keep_alive;

  const std::string_view body = r.body;
  // Limited to the body's size. With 1000 bytes and cut_after 300, the head still declares 1000
  // and the cutting faults send 300.
  const std::string_view first = body.substr(0, std::min(r.cut_after, body.size()));
  switch (r.fault) {
    case Fault::broken_chunked:
      // One good chunk, then "zz" where a hexadecimal size belongs. The response's own body is not
      // used.
      co_await send(stream, "5\r\nhello\r\nzz\r\n{}\r\n0\r\n\r\n");
      co_return false;
    case Fault::stall_mid_body:
      co_await send(stream, first);
      co_await pause(r.delay);
      co_return false;
    case Fault::reset_mid_body:
      co_await send(stream, first);
      // A reset discards whatever the peer has received but not yet read, so give it time to read what was
      // sent; otherwise a loaded machine sees a reset before the head and the test means something else.
      co_await pause(std::chrono::milliseconds(200));
      reset_now(stream.next_layer());
      co_return false;
    case Fault::short_body:
      co_await send(stream, first);
      co_return false;
    case Fault::slow_body:
      // The lower limit of 1 keeps a chunk size of 0 from looping forever. A body of 2500 with
      // chunk 1024 leaves as 1024, 1024 and 452 bytes with two pauses, none after the last.
      for (std::size_t at = 0; at < body.size(); at += std::max<std::size_t>(r.chunk, 1)) {
        co_await send(stream, body.substr(at, std::max<std::size_t>(r.chunk, 1)));
        if (at + r.chunk < body.size()) co_await pause(r.delay);
      }
      co_return r.keep_alive;
    default:
      co_await send(stream, body);
      co_return r.keep_alive;
  }
}

// Owns the socket, so leaving this coroutine by any path closes the connection.
awaitable<void> serve(Server::Impl& s, tcp::socket socket, std::uint64_t connection) {
  try {
    // Taken before TLS starts, so these faults hit a client that is still connecting.
    switch (s.next_connection_fault()) {
      case ConnectionFault::reset_on_accept:
        reset_now(socket);
        co_return;
      case ConnectionFault::hang_handshake: {
        co_await pause(std::chrono::hours(1));
        co_return;
      }
      case ConnectionFault::none:
        break;
    }
    TlsStream stream(std::move(socket), s.tls);
    co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
    ++s.handshakes;
    // Kept across requests, because a read may go past the blank line into the body or the next
    // request.
    std::string buffer;
    for (;;) {
      const std::size_t head_size = co_await asio::async_read_until(
          stream, asio::dynamic_buffer(buffer, max_head_bytes), "\r\n\r\n", use_awaitable);
      auto parsed = parse_request_head(std::string_view(buffer).substr(0, head_size));
      buffer.erase(0, head_size);
      if (!parsed) {
        co_await send(stream, status_line(400) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        co_return;
      }
      Request request = std::move(*parsed);
      request.connection = connection;
      std::size_t length = 0;
      // Text that is no number gives 0, hence no body; a number too large for the type gives its
      // maximum, which the next check refuses.
      if (auto cl = request.header("Content-Length")) length = std::strtoull(cl->c_str(), nullptr, 10);
      if (length > max_request_body) co_return;
      // Reads just what is missing: with a length of 100 and 30 bytes already buffered, 70 more.
      if (buffer.size() < length) {
        co_await asio::async_read(stream, asio::dynamic_buffer(buffer),
                                  asio::transfer_exactly(length - buffer.size()), use_awaitable);
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      const bool client_closes = equals_ignore_case(request.header("Connection").value_or(""), "close");
      Response response = s.answer(request);
      const bool again = co_await respond(stream, request, response);
      if (!again || client_closes) {
        asio::error_code ignored;
        // Ends the sending side after the data already written. After a reset the socket is
        // closed, and the error this gives is ignored.
        stream.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  } catch (const std::exception&) {
    // The peer went away or the handshake failed; the connection simply ends.
  }
}

awaitable<void> accept_loop(Server::Impl& s) {
  for (;;) {
    tcp::socket socket = co_await s.acceptor->async_accept(use_awaitable);
    // A reply's head and body leave in separate writes; without this the second waits for the client's
    // delayed acknowledgement (some 40 ms on loopback) on every request.
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint64_t number = ++s.accepted;
    // Detached, so accepting goes on at once while the connection runs by itself.
    asio::co_spawn(s.io, serve(s, std::move(socket), number), asio::detached);
  }
}

}  // namespace

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
  // The threads use impl_, so they must be joined before it is destroyed. A second stop finds no
  // threads and does nothing more.
  stop();
}

// Returns nullopt once listening, else the error text. The certificate is loaded first, so a
// failure there leaves no socket open.
std::optional<std::string> Server::start(Options options) {
  Impl& s = *impl_;
  s.options = std::move(options);
  try {
    s.tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1);
    s.tls.use_certificate_chain_file(QUILLMERE_TEST_SERVER_PEM);
    s.tls.use_private_key_file(QUILLMERE_TEST_SERVER_KEY, asio::ssl::context::pem);
  } catch (const std::exception& e) {
    return std::string("cannot load the test certificate: ") + e.what();
  }
  try {
    // Reachable from this machine only. Port 0 lets the system choose a free port, which is why
    // the real one is read back after listen.
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), s.options.port);
    s.acceptor.emplace(s.io);
    s.acceptor->open(endpoint.protocol());
    s.acceptor->set_option(tcp::acceptor::reuse_address(true));
    s.acceptor->bind(endpoint);
    s.acceptor->listen();
    s.port = s.acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    s.acceptor.reset();
    return std::string("cannot listen on 127.0.0.1:") + std::to_string(s.options.port) + ": " + e.what();
  }
  // Queued before the threads start, since run returns at once when the context has no work.
  asio::co_spawn(s.io, accept_loop(s), asio::detached);
  for (int i = 0; i < 4; ++i) s.threads.emplace_back([&s] { s.io.run(); });
  return std::nullopt;
}

void Server::stop() {
  Impl& s = *impl_;
  // Waiting coroutines are not resumed, so stalls do not delay the stop, but join still waits for
  // a handler that is running. Never call this from a handler: its thread would join itself.
  s.io.stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
}

std::uint16_t Server::port() const {
  return impl_->port;
}

std::string Server::origin() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

void Server::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto& routes = impl_->routes;
  // Replaces an equal exact route and leaves prefix routes alone. This also works while serving,
  // because answer runs a copy of the handler.
  std::erase_if(routes, [&](const Route& r) { return !r.prefix && r.method == method && r.path == path; });
  routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void Server::route_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto& routes = impl_->routes;
  std::erase_if(routes, [&](const Route& r) { return r.prefix && r.method == method && r.path == prefix; });
  routes.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void Server::script(std::string path, std::vector<Response> responses) {
  std::lock_guard lock(impl_->mutex);
  // Adds to what is still queued for the path rather than replacing it.
  auto& queue = impl_->scripts[std::move(path)];
  for (auto& r : responses) queue.push_back(std::move(r));
}

void Server::script_connections(std::vector<ConnectionFault> faults) {
  std::lock_guard lock(impl_->mutex);
  for (auto f : faults) impl_->connection_faults.push_back(f);
}

std::vector<LoggedRequest> Server::log() const {
  // The caller gets a copy, which later requests do not change.
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<LoggedRequest> Server::log_for(std::string_view path) const {
  std::vector<LoggedRequest> out;
  std::lock_guard lock(impl_->mutex);
  for (const auto& entry : impl_->log) {
    std::string_view target = entry.target;
    // Compares the target without its query, so "/a?x=1" counts for "/a".
    if (target.substr(0, target.find('?')) == path) out.push_back(entry);
  }
  return out;
}

void Server::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::uint64_t Server::accepted() const {
  return impl_->accepted;
}
std::uint64_t Server::handshakes() const {
  return impl_->handshakes;
}

std::uint16_t unused_port() {
  asio::io_context io;
  // Binding to port 0 makes the system pick a free port. It is released on return, so nothing
  // reserves it for the caller.
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace quillmere::fake_service
