/*
 * Fetches the update file through libcurl's callbacks. download_update lends a Transfer on its
 * stack to on_header and on_body while curl_easy_perform runs; on_header records the status and
 * the announced length, and on_body uses them to refuse the body or to append and report it. The
 * callbacks can only stop a transfer, not name a reason, so they leave their findings in the
 * Transfer for download_update to judge afterwards.
 */
#include "services/update/update_download.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "net/transport_policy.hpp"
#include "services/update/update_codes.hpp"
#include "text/ascii.hpp"
#include "url/url.hpp"

namespace quillmere::services {

namespace {

struct Transfer {
  DownloadedUpdate result;
  std::uint16_t status = 0;
  bool in_final_head = false;
  bool too_large = false;
  const ChunkProgress* progress = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A transfer can bring several heads, such as an interim 100 or a proxy's answer to CONNECT,
    // so each status line clears what the one before it left.
    t.status = 0;
    t.result.total_bytes.reset();
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      unsigned status = 0;
      // Stopping at 1000 keeps the value within four digits, so it fits the 16-bit status: 200 is
      // read whole, 12345 ends as 1234.
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i)
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
      t.status = static_cast<std::uint16_t>(status);
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && text::iequals_ascii(line.substr(0, colon), "Content-Length"))
    t.result.total_bytes = read_content_length(text::trim_header_space(line.substr(colon + 1)));
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The body of a refused reply is never wanted.
  if (t.status < 200 || t.status > 299) return 0;
  if (t.result.bytes.size() + n > update_file_cap) {
    t.too_large = true;
    return 0;
  }
  t.result.bytes.insert(t.result.bytes.end(), data, data + n);
  if (*t.progress) (*t.progress)(t.result.bytes.size(), t.result.total_bytes);
  return n;
}

}  // namespace

std::optional<std::uint64_t> read_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps: after 1844674407370955161 the digit 5 still
    // gives the largest 64-bit value, while 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::expected<DownloadedUpdate, std::string> download_update(const std::string& url,
                                                             const net::ClientSettings& client,
                                                             std::chrono::milliseconds timeout,
                                                             const ChunkProgress& progress) {
  const auto unreachable = [] { return std::unexpected(std::string(update_codes::unreachable)); };
  auto parsed = url::parse(url);
  if (!parsed || parsed->scheme != "https") return unreachable();
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return unreachable();
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/octet-stream");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  Transfer t;
  t.progress = &progress;
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  if (!net::apply_transport_policy(e, client.trusted_roots_pem, client.use_proxy)) return unreachable();
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, client.user_agent.c_str());
  // libcurl keeps only the pointer to the list, so header_list has to live until the transfer is
  // over.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(e);
  // Both the Transfer and curl's own result are needed: a refused status without a body can still
  // end as CURLE_OK, and a good status says nothing about a transfer cut off midway.
  if (t.status < 200 || t.status > 299 || t.too_large) return unreachable();
  if (code != CURLE_OK) return unreachable();
  // A member is not moved implicitly on return; without std::move up to 1 GiB would be copied.
  return std::move(t.result);
}

}  // namespace quillmere::services
