/*
 * Sends a JSON body in one blocking libcurl transfer and reduces the reply to its HTTP status. The
 * body, the header list and the root certificates are lent to libcurl rather than copied, so they
 * must stay alive until curl_easy_perform returns. refuse_body and body_started work as a pair:
 * the callback cuts the reply off at its first body byte, and the flag lets post_json tell that
 * planned stop from a real failure.
 */
#include "services/https_post.hpp"

#include <curl/curl.h>

#include <memory>

#include "catalog/trusted_roots.hpp"

namespace quillmere::services {

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Refusing the first body byte ends the transfer; the status is already known by then.
std::size_t refuse_body(char*, std::size_t, std::size_t, void* user) {
  *static_cast<bool*>(user) = true;
  return 0;
}

}  // namespace

std::expected<std::uint16_t, PostFailure> post_json(const catalog::ClientSettings& settings,
                                                    const std::string& url, std::string_view body,
                                                    std::chrono::milliseconds timeout) {
  if (!url.starts_with("https://")) return std::unexpected(PostFailure{false, "only https addresses"});
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return std::unexpected(PostFailure{false, "cannot create a transfer"});
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  // libcurl would otherwise announce "Expect: 100-continue" for larger bodies and wait for the server.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (!headers) return std::unexpected(PostFailure{false, "cannot build the headers"});
  // Roots given in the settings replace the built-in set; they are not added to it.
  const std::string_view roots =
      settings.trusted_roots_pem.empty() ? catalog::trusted_roots_pem() : settings.trusted_roots_pem;
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  bool body_started = false;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A redirect is not followed, so a 302 is returned to the caller as the status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // This limit covers the whole transfer, the connection phase included.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  // Clearing both default locations leaves the blob as the source of roots named here.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  // The explicit size is needed because a string_view need not end in a null byte.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, refuse_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body_started);
  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A reply without a body ends in CURLE_OK; one with a body ends in CURLE_WRITE_ERROR with
  // body_started set. Status 0 means no response arrived.
  if ((code == CURLE_OK || (code == CURLE_WRITE_ERROR && body_started)) && status >= 100 && status <= 999)
    return static_cast<std::uint16_t>(status);
  return std::unexpected(PostFailure{code == CURLE_OPERATION_TIMEDOUT, curl_easy_strerror(code)});
}

}  // namespace quillmere::services
