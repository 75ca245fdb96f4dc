#include "playtests/playtest_http.hpp"

#include <curl/curl.h>

#include <mutex>

#include "net/trusted_roots.hpp"
#include "url/url.hpp"

namespace quillmere::playtests {

namespace {

struct Transfer {
  const net::HttpRequest* request = nullptr;
  net::HttpResponse response;
  bool head_complete = false;
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    long status = 0;
    const auto space = line.find(' ');
    for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i) {
      status = status * 10 + (line[i] - '0');
    }
    t.response.status = static_cast<std::uint16_t>(status);
  } else if ((line == "\r\n" || line == "\n") && t.response.status >= 200) {
    t.head_complete = true;
    if (t.request->body_for_status != t.response.status) return 0;  // the body is not wanted
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.response.body.size() + n > t.request->max_body) {
    t.too_large = true;
    return 0;
  }
  t.response.body.append(data, n);
  return n;
}

class PlaytestClient final : public net::HttpClient {
 public:
  explicit PlaytestClient(CURL* handle) : handle_(handle) {}
  ~PlaytestClient() override { curl_easy_cleanup(handle_); }
  PlaytestClient(const PlaytestClient&) = delete;
  PlaytestClient& operator=(const PlaytestClient&) = delete;

  std::expected<net::HttpResponse, net::HttpFailure> send(const net::HttpRequest& request) override {
    using Stage = net::HttpFailure::Stage;
    auto parsed = url::parse(request.url);
    if (!parsed || parsed->scheme != "https") {
      return std::unexpected(net::HttpFailure{Stage::build, false, "only https addresses are requested"});
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        curl_slist_free_all(headers);
        return std::unexpected(net::HttpFailure{Stage::build, false, "invalid header value"});
      }
      headers = curl_slist_append(headers, line.c_str());
    }
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for the server.
    headers = curl_slist_append(headers, "Expect:");

    std::lock_guard lock(mutex_);
    Transfer t;
    t.request = &request;
    const std::string_view roots = net::trusted_roots_pem();
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    CURL* h = handle_;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy turns off every proxy, the environment's included.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    const bool stopped_at_head = t.head_complete && t.request->body_for_status != t.response.status;
    if (code == CURLE_OK || stopped_at_head) {
      if (stopped_at_head) t.response.body.clear();
      return std::move(t.response);
    }
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
    if (t.too_large) return std::unexpected(net::HttpFailure{Stage::body, false, "body over the cap"});
    return std::unexpected(
        net::HttpFailure{t.head_complete ? Stage::body : Stage::send, timed_out, curl_easy_strerror(code)});
  }

 private:
  std::mutex mutex_;
  CURL* handle_;
};

}  // namespace

std::expected<std::shared_ptr<net::HttpClient>, std::string> playtest_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (net::trusted_roots_pem().find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) {
    return std::unexpected(std::string("no trusted roots"));
  }
  CURL* handle = curl_easy_init();
  if (!handle) return std::unexpected(std::string("cannot create a transfer"));
  return std::make_shared<PlaytestClient>(handle);
}

}  // namespace quillmere::playtests
