/*
 * Puts the transport rules on one easy handle as a chain of options and reports whether libcurl
 * accepted them all.
 */
#include "net/transport_policy.hpp"

#include "net/trusted_roots.hpp"

namespace quillmere::net {

bool apply_transport_policy(CURL* handle, std::string_view roots_pem, bool use_proxy) {
  const std::string_view roots = roots_pem.empty() ? trusted_roots_pem() : roots_pem;
  // The struct may be local, since libcurl copies its fields; NOCOPY leaves the PEM text itself
  // with the caller.
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  // The chain stops at the first refusal and leaves later options unset, certificate checks
  // included, so after false the handle must not perform a transfer.
  bool ok = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // An empty proxy turns off every proxy, the environment's included.
  if (!use_proxy) ok = ok && curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
  return ok;
}

}  // namespace quillmere::net
