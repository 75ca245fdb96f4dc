// The whole-document readers and the package URL rule.
#include "catalog/bootstrap.hpp"
#include "catalog/news.hpp"
#include "catalog/packages.hpp"
#include "url/url.hpp"

namespace quillmere::catalog {

namespace {

bool https_prefix(std::string_view s) {
  constexpr std::string_view prefix = "https://";
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// One bad entry fails the whole list, and an empty list passes. The raw text must itself start
// with the prefix before it is parsed; the parsed result must then have the https scheme and carry
// no user name or password.
json::Result<void> check_package_urls(const std::vector<std::string>& urls) {
  for (const std::string& text : urls) {
    bool ok = https_prefix(text);
    if (ok) {
      auto parsed = url::parse(text);
      ok = parsed && parsed->scheme == "https" && parsed->username.empty() && parsed->password.empty();
    }
    if (!ok) return std::unexpected(json::Error{std::string(package_url_message)});
  }
  return {};
}

// This reader and the two after it fit the DocumentReader signature, so fetch_catalog takes them
// by name and turns their errors into invalid_response.
json::Result<BootstrapResponse> read_bootstrap_response(std::string_view body) {
  return json::decode_text<BootstrapResponse>(body);
}

json::Result<PackagesResponse> read_packages_response(std::string_view body) {
  return json::decode_text<PackagesResponse>(body);
}

json::Result<PublishedNewsFeed> read_published_news_feed(std::string_view body) {
  return json::decode_text<PublishedNewsFeed>(body);
}

}  // namespace quillmere::catalog
