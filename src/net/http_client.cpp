// The libcurl realisation of the service client. Each client owns a small pool of easy handles; an easy
// handle keeps its connection cache across `curl_easy_reset`, so sequential requests on one client reuse
// connections and a newly built client starts with none.
#include "net/http_client.hpp"
#include "net/net_codes.hpp"

#include <curl/curl.h>

#include <mutex>

#include "net/transport_policy.hpp"
#include "net/trusted_roots.hpp"
#include "text/ascii.hpp"
#include "url/url.hpp"

namespace quillmere::net {

namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

// Runs libcurl's global set-up once per process. build_curl_client calls it before its first
// curl_easy_init, which would otherwise do that set-up implicitly, without this guard.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool head_complete = false;  // the final (non-1xx) head has ended
  bool stopped_at_head = false;
  bool too_large = false;
};

// libcurl passes one header line per call, line ending included and without a closing NUL.
// Returning anything but n aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A reply may hold several heads, for example 100 and then 200; each status line drops what
    // the previous head left.
    t.response.headers.clear();
    auto sp = line.find(' ');
    t.response.status = 0;
    if (sp != std::string_view::npos) {
      unsigned status = 0;
      // "HTTP/1.1 200 OK" gives 2, 20, 200 and ends at the space. Leaving the loop once past 999
      // keeps the value at 9999 or less, so it fits the 16-bit status.
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
        if (status > 999) break;
      }
      t.response.status = static_cast<std::uint16_t>(status);
    }
    return n;
  }
  if (text::trim_header_space(line).empty()) {
    // A 1xx head ends with a blank line too, but the final head is still to come.
    if (t.response.status >= 200) {
      t.head_complete = true;
      // With body_for_status empty the comparison is unequal for every status, so each final reply
      // stops here unless body_for_any_status is set.
      if (!t.request->body_for_any_status && t.request->body_for_status != t.response.status) {
        t.stopped_at_head = true;
        return 0;  // the reply is complete for the caller; its body is not wanted
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.response.headers.emplace_back(std::string(text::trim_header_space(line.substr(0, colon))),
                                    std::string(text::trim_header_space(line.substr(colon + 1))));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Checked before appending: with a cap of 10 and 8 bytes held, 2 more fit, while 3 more abort
  // the transfer and none of that chunk is kept.
  if (t.response.body.size() + n > t.request->max_body) {
    t.too_large = true;
    return 0;
  }
  t.response.body.append(data, n);
  return n;
}

bool header_value_ok(std::string_view v) {
  // The explicit length 3 brings the NUL into the set. A line break would start another header,
  // and a NUL would cut the line short at c_str().
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_build_failure(CURLcode code) {
  return code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ||
         code == CURLE_BAD_FUNCTION_ARGUMENT || code == CURLE_NOT_BUILT_IN;
}

class CurlClient final : public HttpClient {
 public:
  // Takes ownership of first. The copied settings still only view the roots' PEM text, which must
  // outlive the client.
  CurlClient(ClientSettings settings, CURL* first) : settings_(std::move(settings)) {
    idle_.push_back(first);
  }
  ~CurlClient() override {
    // Only idle handles are here; one in use belongs to a running send, whose caller must keep the
    // client alive.
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) override {
    auto parsed = url::parse(request.url);
    if (!parsed || parsed->scheme != "https") {
      return std::unexpected(
          HttpFailure{HttpFailure::Stage::build, false, "only https addresses are requested"});
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      if (!header_value_ok(name) || !header_value_ok(value) || name.empty() ||
          name.find(':') != std::string::npos) {
        curl_slist_free_all(headers);
        return std::unexpected(HttpFailure{HttpFailure::Stage::build, false, "invalid header value"});
      }
      // libcurl sends "Name;" as an empty header; "Name:" would remove the header instead.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // libcurl would otherwise announce "Expect: 100-continue" for larger bodies and wait for the server.
    if (request.body) headers = curl_slist_append(headers, "Expect:");
    // A request that carries no document (an empty POST or PUT) names no type; libcurl would announce a form.
    if (request.body && request.body->empty()) {
      bool typed = false;
      for (const auto& [name, value] : request.headers)
        typed = typed || text::iequals_ascii(name, "Content-Type");
      if (!typed) headers = curl_slist_append(headers, "Content-Type:");
    }
    // libcurl reads a time-out of 0 as no limit, so a spent budget has to fail here; it is
    // reported as a time-out.
    if (request.timeout.count() <= 0) {
      curl_slist_free_all(headers);
      return std::unexpected(HttpFailure{HttpFailure::Stage::send, true, "no time left"});
    }
    CURL* h = take();
    if (!h) {
      curl_slist_free_all(headers);
      return std::unexpected(HttpFailure{HttpFailure::Stage::build, false, "cannot create a transfer"});
    }
    Transfer t;
    t.request = &request;
    // Clears the pointers to the previous request's body and Transfer. It also clears the
    // transport policy, which is therefore applied anew for each request.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (!apply_transport_policy(h, settings_.trusted_roots_pem, settings_.use_proxy)) {
      curl_slist_free_all(headers);
      give_back(h);
      return std::unexpected(
          HttpFailure{HttpFailure::Stage::build, false, "the HTTP library refused a setting"});
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT,
                     settings_.user_agent.empty() ? nullptr : settings_.user_agent.c_str());
    // Without this a proxy's reply to CONNECT would reach on_header, and its 200 would pass for
    // the service's final head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // libcurl keeps only this pointer, so the request must stay unchanged until the transfer
      // ends. The explicit size lets the body contain NULs or be empty.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    if (!request.method.empty()) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(h);
    // The handle must let go of the list before the list is freed.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    give_back(h);

    // Stopping at the head makes libcurl report a write error, though the caller has all it asked
    // for.
    if (code == CURLE_OK || (t.stopped_at_head && t.head_complete)) {
      if (t.stopped_at_head) t.response.body.clear();
      return std::move(t.response);
    }
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
    std::string detail = curl_easy_strerror(code);
    // Tested before head_complete, which is also true here, so that the cap is named instead of a
    // generic write error.
    if (t.too_large)
      return std::unexpected(
          HttpFailure{HttpFailure::Stage::body, false, "body over the cap", t.response.status});
    if (t.head_complete)
      return std::unexpected(HttpFailure{HttpFailure::Stage::body, timed_out, detail, t.response.status});
    if (is_build_failure(code)) return std::unexpected(HttpFailure{HttpFailure::Stage::build, false, detail});
    return std::unexpected(HttpFailure{HttpFailure::Stage::send, timed_out, detail});
  }

 private:
  // The most recently returned handle goes out first. An empty pool creates a new handle outside
  // the lock, so the pool grows to as many handles as were in use at once. Null when libcurl
  // cannot create one.
  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) {
    std::lock_guard lock(mutex_);
    idle_.push_back(h);
  }

  ClientSettings settings_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace

// The view points into this response's headers and is valid only as long as they are.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equals_ignore_case(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::expected<std::shared_ptr<HttpClient>, std::string> build_curl_client(const ClientSettings& settings) {
  global_init();
  const std::string_view roots =
      settings.trusted_roots_pem.empty() ? trusted_roots_pem() : settings.trusted_roots_pem;
  // Catches a text without certificates now, rather than as a failed handshake on each request.
  if (roots.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) {
    return std::unexpected(std::string("no trusted roots"));
  }
  CURL* first = curl_easy_init();
  if (!first) return std::unexpected(std::string("cannot create a transfer"));
  return std::make_shared<CurlClient>(settings, first);
}

std::string_view http_error_code(const HttpFailure& failure) {
  return failure.timed_out ? codes::timeout : codes::network_unavailable;
}

}  // namespace quillmere::net
