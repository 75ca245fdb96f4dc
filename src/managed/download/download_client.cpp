/*
 * Runs one blocking GET at a time on a reusable libcurl easy handle, driven through a private
 * multi handle. create sets the options that stay for the client's life; get adds the URL, the
 * request headers and a Transfer on its own stack, then loops over perform and poll until the
 * response ends or a handler says stop. The callbacks receive that Transfer, gather header lines
 * into a head and pass head, body and ticks on to the ResponseHandler. A handler's refusal is
 * noted in the Transfer, which lets get tell a stop from a failure.
 */
#include "managed/download/download_client.hpp"

#include "net/transport_policy.hpp"
#include "net/trusted_roots.hpp"
#include "text/ascii.hpp"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace quillmere::managed {

namespace {

// Global set-up must happen once before handles are made, and clients may be created on several
// threads, so call_once guards it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The state of one GET, reached from libcurl's callbacks.
struct Transfer {
  ResponseHandler* handler = nullptr;
  int status = 0;
  ResponseHeaders headers;
  // Set once the final head has been handed over; until then body bytes are dropped, and
  // afterwards further header lines are ignored.
  bool head_done = false;
  bool stopped = false;
};

// Gives the three-digit code after the first space, or 0 when the line is too short or holds a
// non-digit there.
int parse_status(std::string_view line) {
  // "HTTP/1.1 206 Partial Content"
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

// libcurl calls this once per header line. Each status line starts a fresh head, so fields of an
// earlier response never mix with the final one, and the blank line closes it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.status = parse_status(line);
    t.headers.clear();
    t.head_done = false;
    return n;
  }
  if (t.head_done) return n;  // trailers after a chunked body
  if (line == "\r\n" || line == "\n") {
    if (t.status >= 100 && t.status < 200) return n;  // an interim head; the real one follows
    t.head_done = true;
    if (!t.handler->on_head(t.status, t.headers)) {
      t.stopped = true;
      // Returning a count other than the one received makes libcurl abort the transfer.
      return 0;
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.headers.emplace_back(std::string(text::trim_header_space(line.substr(0, colon))),
                           std::string(text::trim_header_space(line.substr(colon + 1))));
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.head_done) return n;  // the body of an interim or ignored response
  if (!t.handler->on_data(std::as_bytes(std::span(data, n)))) {
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called by libcurl during perform; a non-zero return aborts the transfer. The byte counts are
// unused, since on_data already sees the body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.handler->on_tick()) {
    t.stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

// One easy handle driven by a private multi handle: the multi interface lets the wait for data be cut
// into short slices, so a pause or a stall is seen within one slice even when the server sends nothing.
struct DownloadClient::Handle {
  CURL* curl = nullptr;
  CURLM* multi = nullptr;
  Slist connect_to;
  std::string roots;  // the trusted roots, held for the handle's life
  // The destructor body runs before the members are destroyed, so the connect-to list, which
  // libcurl uses without copying, outlives the easy handle.
  ~Handle() {
    if (multi) curl_multi_cleanup(multi);
    if (curl) curl_easy_cleanup(curl);
  }
};

namespace {
constexpr int wait_slice_ms = 25;
}  // namespace

DownloadClient::DownloadClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
DownloadClient::DownloadClient(DownloadClient&&) noexcept = default;
DownloadClient& DownloadClient::operator=(DownloadClient&&) noexcept = default;
DownloadClient::~DownloadClient() = default;

std::expected<DownloadClient, std::string> DownloadClient::create(const DownloadClientSettings& settings) {
  global_init();
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  handle->multi = curl_multi_init();
  if (!handle->curl || !handle->multi) return std::unexpected(std::string("cannot create an HTTP handle"));
  CURL* c = handle->curl;
  handle->roots =
      settings.trusted_roots_pem.empty() ? std::string(net::trusted_roots_pem()) : settings.trusted_roots_pem;
  // The chain ends at the first refused option, and `ok` is examined only after the connect-to
  // list is built.
  bool ok = net::apply_transport_policy(c, handle->roots) &&
            curl_easy_setopt(c, CURLOPT_AUTOREFERER, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(settings.connect_timeout.count())) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK;
  for (const std::string& entry : settings.connect_to) {
    // Append returns null and leaves the old list intact on failure. On success the result
    // contains the old nodes, so ownership is released before reset; otherwise reset would free
    // nodes still in use.
    curl_slist* grown = curl_slist_append(handle->connect_to.get(), entry.c_str());
    if (!grown) return std::unexpected(std::string("out of memory"));
    (void)handle->connect_to.release();
    handle->connect_to.reset(grown);
  }
  if (ok && handle->connect_to)
    ok = curl_easy_setopt(c, CURLOPT_CONNECT_TO, handle->connect_to.get()) == CURLE_OK;
  if (!ok) return std::unexpected(std::string("the HTTP library refused a download setting"));
  return DownloadClient(std::move(handle));
}

TransportEnd DownloadClient::get(const std::string& url, std::uint64_t range_from, ResponseHandler& handler) {
  CURL* c = handle_->curl;
  Transfer transfer;
  transfer.handler = &handler;
  Slist headers(curl_slist_append(nullptr, "Accept-Encoding: identity"));
  if (!headers) return TransportEnd::failed;
  if (range_from > 0) {
    const std::string range = "Range: bytes=" + std::to_string(range_from) + "-";
    curl_slist* grown = curl_slist_append(headers.get(), range.c_str());
    if (!grown) return TransportEnd::failed;
    (void)headers.release();
    headers.reset(grown);
  }
  // The handle keeps options between calls, so everything that belongs to one request is set anew
  // each time, including the pointers to this call's Transfer.
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  CURLM* m = handle_->multi;
  if (curl_multi_add_handle(m, c) != CURLM_OK) return TransportEnd::failed;
  CURLcode result = CURLE_OK;
  bool done = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    int left = 0;
    // A finished transfer reports its result only through this message queue, so the queue is
    // drained after each perform.
    while (CURLMsg* message = curl_multi_info_read(m, &left)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // Ticks also come from here, so the handler is asked on each round even if libcurl made no
    // progress call. Handlers should therefore not count ticks to measure time.
    if (!transfer.stopped && !handler.on_tick()) transfer.stopped = true;
    if (transfer.stopped) break;  // removing the handle below abandons the transfer and its connection
    // Returns early when a socket has activity, so the slice bounds idle waiting and does not slow
    // down a busy transfer.
    if (curl_multi_poll(m, nullptr, 0, wait_slice_ms, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  // Every way out of the loop passes here. The easy handle must leave the multi handle before the
  // next get can add it again.
  curl_multi_remove_handle(m, c);
  // The header list is freed when this function returns, and libcurl holds only a pointer to it.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  // Tested first because a callback that stops the transfer also makes libcurl report an error,
  // which would otherwise read as failed.
  if (transfer.stopped) return TransportEnd::stopped;
  return done && result == CURLE_OK ? TransportEnd::complete : TransportEnd::failed;
}

}  // namespace quillmere::managed
