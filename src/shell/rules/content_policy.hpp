// The content-security policies of the application's pages, and the per-page form the scheme handler sends:
// the release policy with a script-src of "'self'" and the build's script hashes, plus nonces for any nonce
// placeholders in the page.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::shell::rules {

[[nodiscard]] std::string release_policy(std::string_view service_origin);
[[nodiscard]] std::string development_policy(std::string_view service_origin, std::string_view dev_origin);

// Placeholders a page may carry where a fresh nonce belongs.
inline constexpr std::string_view script_nonce_placeholder = "__QUILLMERE_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__QUILLMERE_STYLE_NONCE__";

struct PreparedPage {
  std::string html;    // the page with its nonce placeholders replaced
  std::string policy;  // the Content-Security-Policy header value
};

// Prepares one HTML page: replaces each nonce placeholder with a fresh nonce from `make_nonce`, and adds the
// nonces and `script_hashes` to script-src (and style nonces to style-src), creating the directive with
// "'self'" when the policy lacks it.
[[nodiscard]] PreparedPage prepare_page(std::string_view html, std::string_view policy,
                                        std::span<const std::string_view> script_hashes,
                                        const std::function<std::string()>& make_nonce);

}  // namespace quillmere::shell::rules
