// The blocking HTTPS client of one download, on libcurl's easy interface: one handle per download thread,
// reused across attempts and mirrors so that a resumed attempt can reuse the connection.
//
// It is configured for downloads only: HTTPS only, no automatic decompression ("accept-encoding: identity"
// is sent and nothing else asks for an encoding), no Referer, no User-Agent, the system proxy settings
// honoured, HTTP/1.1, no redirects of its own (the caller follows them after checking each target), and a
// connection time-out. The response and read time-outs are the caller's: it sees a tick every few tens of
// milliseconds while a transfer waits and stops a stalled one there, which also keeps a pause from waiting
// on a silent server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::managed {

struct DownloadClientSettings {
  std::chrono::milliseconds connect_timeout{7000};
  // The PEM roots to trust; empty means the launcher's compiled-in roots (which, in the test flavour, include
  // the loopback fake service's CA). No other certificate store is ever consulted.
  std::string trusted_roots_pem;
  // libcurl connect-to entries ("host:port:connect-host:connect-port"), so tests can send the fixed host
  // names to the loopback server while the names and the certificate check stay as they are.
  std::vector<std::string> connect_to;
};

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;  // wire order, raw value bytes

class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The head of the final response (interim 1xx heads are skipped). False stops the transfer.
  virtual bool on_head(int status, const ResponseHeaders& headers) = 0;
  // A piece of the body. False stops the transfer.
  virtual bool on_data(std::span<const std::byte> bytes) = 0;
  // Every few tens of milliseconds while the transfer runs or waits. False stops the transfer.
  virtual bool on_tick() = 0;
};

enum class TransportEnd : std::uint8_t {
  complete,  // the response ended as HTTP says it ends
  stopped,   // a handler asked to stop
  failed,    // connection, TLS, time-out or protocol failure
};

class DownloadClient {
 public:
  // None when the library cannot make a handle.
  [[nodiscard]] static std::expected<DownloadClient, std::string> create(
      const DownloadClientSettings& settings);

  DownloadClient(DownloadClient&&) noexcept;
  DownloadClient& operator=(DownloadClient&&) noexcept;
  ~DownloadClient();

  // One GET; with `range_from` > 0 it asks for "bytes=<range_from>-".
  TransportEnd get(const std::string& url, std::uint64_t range_from, ResponseHandler& handler);

 private:
  struct Handle;
  explicit DownloadClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace quillmere::managed
