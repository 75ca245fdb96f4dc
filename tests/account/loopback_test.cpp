// The sign-in callback's protocol: the request parser's table, the exact answers, and real clients over
// 127.0.0.1 (libcurl as the browser, a raw socket for heads that never end).
#include "account/loopback.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/write.hpp>
#include <future>
#include <thread>

namespace quillmere::account::loopback {
namespace {

// Checks the callback code in layers: first the pure functions that parse a request head and
// format an answer, then the same functions behind a real socket. Parser results are flattened to
// short strings such as "code abc xyz", so that tables and socket tests can compare them as text.
// For the socket tests a one-connection server runs on its own thread, with libcurl or a raw asio
// socket as its client. The server's result is the number of bytes read followed by the flattened
// request, and fetching it waits for that thread to finish.
std::string describe(const CallbackRequest& r) {
  struct V {
    std::string operator()(const NotCallback&) const { return "not-callback"; }
    std::string operator()(const Code& c) const { return "code " + c.code + " " + c.state; }
    std::string operator()(const Denied& d) const { return "denied " + d.state; }
    std::string operator()(const Invalid&) const { return "invalid"; }
  };
  // The visitor needs an overload for every alternative, so adding one to CallbackRequest stops
  // this from compiling until it is given a text here.
  return std::visit(V{}, r);
}

TEST(LoopbackCallback, RequestHeadsParse) {
  // Rules worth knowing from the rows: method and path are matched exactly and the path is not
  // percent-decoded, the first of two equal names wins, and an error takes precedence over a code.
  // "error=" counts as a denial, while "error" without an equals sign does not. A head cut off
  // after the target still parses.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n", "code abc xyz"},
      {"GET /callback?code=abc&state=xyz HTTP/1.1\nHost: x\n\n", "code abc xyz"},
      {"", "not-callback"},
      {"GET", "not-callback"},
      {"GET /", "not-callback"},
      {"get /callback?code=a&state=b", "not-callback"},
      {"POST /callback?code=a&state=b", "not-callback"},
      {"GET /Callback?code=a&state=b", "not-callback"},
      {"GET /callback/?code=a&state=b", "not-callback"},
      {"GET /%63allback?code=a&state=b", "not-callback"},
      {"GET\xC2\xA0/callback?code=a&state=b HTTP/1.1", "code a b"},
      {"GET /callback?code=a+b%2Fc&state=s", "code a b/c s"},
      {"GET /callback?state=%zz&code=a", "invalid"},
      {"GET /callback?state=s1&state=s2&code=a", "code a s1"},
      {"GET /callback?code=&state=s", "invalid"},
      {"GET /callback?state=&error=x", "invalid"},
      {"GET /callback?error&state=s", "invalid"},
      {"GET /callback?error=&state=s", "denied s"},
      {"GET /callback?error=access_denied&state=s&code=a", "denied s"},
      {"GET /callback?code=%C3%A9&state=s", "code \xC3\xA9 s"},
      {"GET /callback?code=%FF&state=s", "invalid"},
      {"GET /callback?code=a&&state=s&=", "code a s"},
      {"GET /callback?code=a%2&state=s", "invalid"},
      {"GET /callback?code=a%&state=s", "invalid"},
      {"GET /callback", "invalid"},
  };
  for (const auto& [head, expected] : cases)
    EXPECT_EQ(describe(parse_callback_request(head)), expected) << head;
}

TEST(LoopbackCallback, QueryValuesDecode) {
  // Hex digits are taken in either case and a plus becomes a space, so "a%3d%3D+" gives "a== "
  // with a trailing space.
  EXPECT_EQ(percent_decode_component("a%3d%3D+"), "a== ");
  EXPECT_EQ(percent_decode_component("%"), std::nullopt);
  EXPECT_EQ(percent_decode_component("%4"), std::nullopt);
  EXPECT_EQ(percent_decode_component("%4g"), std::nullopt);
  // A pair is split at its first equals sign, so k gets "v=w". The bare x and the undecodable %ZZ
  // are dropped, which leaves the two k pairs, and the lookup returns the first of them.
  const QueryPairs pairs = parse_query_pairs("k=v=w&x&k=2&%ZZ=1");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(find_query_value(pairs, "k"), "v=w");
  EXPECT_EQ(find_query_value(pairs, "x"), std::nullopt);
  // A lone FF byte is not valid UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(head_text("GET \xFF/callback"), "GET \xEF\xBF\xBD/callback");
}

TEST(LoopbackCallback, AnswersAreExact) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The hash is computed from the script's own bytes, because a browser runs an inline script
  // under this policy only if the two match. A script edited without its hash fails here.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(page_script.data()), page_script.size());
  // A 32-byte digest becomes 44 base64 characters and a terminating zero, which fits.
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(page_script.size(), 41u);
  EXPECT_EQ(not_found_body.size(), 61u);

  const std::string csp =
      "default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src 'sha256-" + std::string(b64) +
      "'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  EXPECT_EQ(
      format_callback_response(400, not_found_body),
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nContent-Security-Policy: " +
          csp + "\r\nContent-Length: 61\r\nConnection: close\r\n\r\n" + std::string(not_found_body));
  EXPECT_TRUE(format_callback_response(404, "").starts_with("HTTP/1.1 404 Not Found\r\n"));
  // One character of three UTF-8 bytes: Content-Length counts bytes, not characters.
  EXPECT_TRUE(format_callback_response(200, "\xE7\x99\xBB").find("Content-Length: 3\r\n") !=
              std::string::npos);
}

// One accepted connection on 127.0.0.1, handled as the sign-in does: read, parse, answer, close.
class OneShotServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor already listens when the constructor
  // returns, so a client may connect before the thread reaches accept.
  OneShotServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    served_ = std::async(std::launch::async, [this] {
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket);
      auto head = read_callback_request(socket);
      if (!head) return std::string("read failed");
      const std::string text = head_text(*head);
      const CallbackRequest request = parse_callback_request(text);
      // Denied and Invalid share status 400; only a code gives 200.
      const int status = std::holds_alternative<NotCallback>(request) ? 404
                         : std::holds_alternative<Code>(request)      ? 200
                                                                      : 400;
      (void)write_callback_response(socket, status,
                                    status == 200 ? std::string_view("signed in") : not_found_body);
      return std::to_string(head->size()) + " " + describe(request);
    });
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Blocks until the connection has been handled. A future gives up its value once, so call this
  // at most once per server.
  std::string result() { return served_.get(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  // Declared last and so destroyed first: a future from std::async waits for its task, which keeps
  // the acceptor and io_ alive while the thread uses them. If no client connects, that wait does
  // not end.
  std::future<std::string> served_;
};

struct CurlReply {
  long status = 0;
  std::string headers;
  std::string body;
};

CurlReply curl_get(const std::string& url) {
  CurlReply reply;
  CURL* curl = curl_easy_init();
  // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning anything but size * n would make libcurl abort the transfer.
  auto append = +[](char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Ignores any proxy set in the environment, which could not reach this machine's loopback port.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // After a failed transfer status stays 0, so the callers' status checks fail.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

TEST(LoopbackCallback, RealClientsOverLoopback) {
  {
    OneShotServer server;
    auto reply = curl_get("http://127.0.0.1:" + std::to_string(server.port()) + "/callback?code=c1&state=s1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "signed in");
    EXPECT_NE(reply.headers.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(reply.headers.find("Content-Security-Policy: default-src 'none';"), std::string::npos);
    EXPECT_NE(server.result().find("code c1 s1"), std::string::npos);
  }
  {
    OneShotServer server;
    auto reply = curl_get("http://127.0.0.1:" + std::to_string(server.port()) + "/favicon.ico");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, not_found_body);
  }
  {
    OneShotServer server;
    auto reply = curl_get("http://127.0.0.1:" + std::to_string(server.port()) + "/callback?state=s");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, not_found_body);
  }
}

TEST(LoopbackCallback, HeadReadsAreBounded) {
  // The sizes cover an empty stream, a head that ends below the limit and one well above it.
  for (const std::size_t sent : {std::size_t{0}, std::size_t{100}, std::size_t{20000}}) {
    OneShotServer server;
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
    // A head that never ends: the server stops reading from 8 KiB on, or at the end of the stream.
    const std::string junk = "GET /callback?code=a&state=b " + std::string(sent, 'x');
    asio::error_code ec;
    if (sent == 0) {
      client.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    } else if (sent < 8192) {
      asio::write(client, asio::buffer(junk), ec);
      client.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    } else {
      // The sending side stays open, so the server must stop by itself. It may close while bytes
      // are still on their way, which is why a write error is left in ec and not treated as a
      // failure.
      asio::write(client, asio::buffer(junk), ec);
    }
    const std::string result = server.result();
    const std::size_t got = std::stoul(result.substr(0, result.find(' ')));
    if (sent == 0) {
      EXPECT_EQ(result, "0 not-callback");
    } else if (sent < 8192) {
      // The fixed part is 29 bytes, so 129 are expected. No line end was ever sent, yet the
      // request line still parses.
      EXPECT_EQ(got, junk.size());
      EXPECT_NE(result.find("code a b"), std::string::npos);
    } else {
      EXPECT_GE(got, 8192u);
      // The read that crosses 8192 may bring some bytes more, but less than 1 KiB of them.
      EXPECT_LT(got, 8192u + 1024u);
    }
    client.close(ec);
  }
}

}  // namespace
}  // namespace quillmere::account::loopback
