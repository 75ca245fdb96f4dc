// Where one file may be downloaded from, in the order it is tried, and which redirects a download follows.
//
// A file comes only from its project's release downloads on the code host, from the same URL behind one of
// two public download proxies, or from the maker's fallback copy named by its digest. A redirect may only
// lead from the code host to its own asset hosts: a proxy or the fallback must serve the file itself, so a
// compromised proxy cannot send the launcher anywhere else.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "managed/download/download_hosts.hpp"
#include "managed/error/managed_error.hpp"
#include "url/url.hpp"

namespace quillmere::managed {

// A tag, file, owner or repository name that may appear in a derived URL: 1 to 181 bytes of ASCII letters,
// digits, '.', '_' and '-', not beginning with '.' or '-', and without "..".
[[nodiscard]] bool is_safe_segment(std::string_view segment);

// https, no user name or password, no port, on the code host or one of its asset hosts.
// host, or host ":" port.
[[nodiscard]] std::string url_authority(const url::Url& url);

[[nodiscard]] bool is_code_host_asset_url(const url::Url& url, const DownloadHosts& hosts);

// The release download URLs among `texts`, in their order: on the code host itself, with a path (compared
// in lower case) of `prefix` followed by a non-empty tag and a non-empty name, and no query or fragment.
[[nodiscard]] std::vector<url::Url> filter_release_urls(std::string_view prefix,
                                                        const std::vector<std::string>& texts,
                                                        const DownloadHosts& hosts);

// The candidates for one file: the direct URLs, their forms behind the first proxy, then behind the second,
// then the fallback by digest when the service listed exactly that URL. `repository` is "/owner/repo";
// `digest` must already be 64 lower-case hexadecimal digits ("invalid-manifest" otherwise). No direct URL is
// "invalid-source".
[[nodiscard]] std::expected<std::vector<url::Url>, ManagedError> build_mirror_urls(
    std::string_view repository, const std::vector<std::string>& file_urls, std::string_view digest,
    const DownloadHosts& hosts = default_download_hosts());

inline constexpr std::string_view untrusted_redirect_text = "untrusted asset redirect";

// Follow (success) or refuse ("untrusted asset redirect"). `visited` holds every URL requested in this
// chain, the first one first.
[[nodiscard]] std::expected<void, std::string> check_asset_redirect(const url::Url& next,
                                                                    const std::vector<url::Url>& visited,
                                                                    const DownloadHosts& hosts);

}  // namespace quillmere::managed
