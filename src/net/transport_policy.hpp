// The transport rules every libcurl handle of the launcher follows, set in this one place: HTTPS only (for
// redirects too), redirects never followed, no signals, the given trusted roots (the compiled-in ones when
// empty) with the system store off, the peer's certificate and host name verified, and no proxy at all unless
// `use_proxy` (then the environment's proxy settings apply).
#pragma once

#include <curl/curl.h>

#include <string_view>

namespace quillmere::net {

// False when libcurl refused a setting. The roots are not copied: they must outlive the handle's transfers.
[[nodiscard]] bool apply_transport_policy(CURL* handle, std::string_view trusted_roots_pem = {},
                                          bool use_proxy = true);

}  // namespace quillmere::net
