/*
 * Builds the ordered candidate list for one download and judges the redirects met while fetching
 * it. build_mirror_urls takes the listed URLs through filter_release_urls, then derives the
 * proxied forms from the survivors alone, so a URL that fails the filter never reaches a proxy.
 * check_asset_redirect works later, on the chain of URLs already requested, and shares its host
 * rule with the filter through is_code_host_asset_url. The functions keep no state; hosts come in
 * through DownloadHosts.
 */
#include "managed/download/mirror_urls.hpp"

#include <algorithm>

#include "managed/files/digest.hpp"
#include "text/ascii.hpp"

namespace quillmere::managed {

namespace {

// The segments of a path after its leading '/', empty ones included.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    // Empty pieces are kept on purpose: "/a//b" gives "a", "" and "b", and the empty one then
    // fails is_safe_segment instead of vanishing.
    out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

bool is_safe_segment(std::string_view segment) {
  if (segment.empty() || segment.size() > 181) return false;
  if (segment.front() == '.' || segment.front() == '-') return false;
  if (segment.find("..") != std::string_view::npos) return false;
  return std::all_of(segment.begin(), segment.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::string url_authority(const url::Url& url) {
  std::string out = url.host.value_or("");
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

bool is_code_host_asset_url(const url::Url& url, const DownloadHosts& hosts) {
  if (url.scheme != "https" || !url.username.empty() || !url.password.empty() || url.port || !url.host)
    return false;
  // Host names are compared exactly as parsed, so a subdomain of a listed host does not match.
  return *url.host == hosts.code_host || *url.host == hosts.asset_hosts[0] ||
         *url.host == hosts.asset_hosts[1];
}

std::vector<url::Url> filter_release_urls(std::string_view prefix, const std::vector<std::string>& texts,
                                          const DownloadHosts& hosts) {
  std::vector<url::Url> out;
  for (const std::string& text : texts) {
    auto url = url::parse(text);
    if (!url) continue;
    const std::string path = text::ascii_lower(url->path);
    // Only the URL's path is lowered here, so a `prefix` with capitals would match nothing;
    // build_mirror_urls lowers its own.
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    const std::size_t slash = rest.find('/');
    // For a rest of "v1.2/tool.zip" the slash is at 4 and passes; "/tool.zip" and "v1.2/" fail
    // here, and "v1.2/x/tool.zip" fails on the next line.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) continue;
    if (rest.find('/', slash + 1) != std::string_view::npos) continue;
    if (url->query || url->fragment || !is_code_host_asset_url(*url, hosts)) continue;
    // The check above also admits the asset hosts, which are fine as redirect targets but not as
    // listed sources.
    if (url->host != hosts.code_host) continue;  // both set: checked just above
    out.push_back(std::move(*url));
  }
  return out;
}

std::expected<std::vector<url::Url>, ManagedError> build_mirror_urls(
    std::string_view repository, const std::vector<std::string>& file_urls, std::string_view digest,
    const DownloadHosts& hosts) {
  if (normalize_digest(digest) != digest) return std::unexpected(ManagedError::invalid_manifest);
  const std::string prefix = text::ascii_lower(repository) + "/releases/download/";
  std::vector<url::Url> direct = filter_release_urls(prefix, file_urls, hosts);
  if (direct.empty()) return std::unexpected(ManagedError::invalid_source);

  std::vector<url::Url> out = direct;
  for (const std::string& proxy : hosts.proxy_hosts) {
    for (const url::Url& url : direct) {
      const auto segments = path_segments(url.path);
      // An odd segment, such as one with a '%', costs only the proxied form; the direct URL is
      // already in `out`.
      if (!std::all_of(segments.begin(), segments.end(), is_safe_segment)) continue;
      auto proxied = url::parse("https://" + proxy + "/" + url.href());
      if (!proxied) return std::unexpected(ManagedError::invalid_source);
      out.push_back(std::move(*proxied));
    }
  }
  const std::string fallback = "https://" + hosts.update_host + "/builds/sha256/" + std::string(digest);
  // The comparison is on raw text, before parsing: a listed URL that differs by one letter's case
  // or a trailing slash adds no fallback.
  if (std::find(file_urls.begin(), file_urls.end(), fallback) != file_urls.end()) {
    auto url = url::parse(fallback);
    if (!url) return std::unexpected(ManagedError::invalid_source);
    out.push_back(std::move(*url));
  }
  return out;
}

std::expected<void, std::string> check_asset_redirect(const url::Url& next,
                                                      const std::vector<url::Url>& visited,
                                                      const DownloadHosts& hosts) {
  const auto serves_itself = [&](const url::Url& url) {
    const std::string authority = url_authority(url);
    return authority == hosts.update_host || authority == hosts.proxy_hosts[0] ||
           authority == hosts.proxy_hosts[1];
  };
  // One proxy or fallback URL anywhere in the chain refuses the redirect. `visited` includes the
  // first request, so at most four redirects are followed: the fifth finds five URLs there.
  if (std::any_of(visited.begin(), visited.end(), serves_itself) || visited.size() >= 5 ||
      !is_code_host_asset_url(next, hosts)) {
    return std::unexpected(std::string(untrusted_redirect_text));
  }
  return {};
}

}  // namespace quillmere::managed
