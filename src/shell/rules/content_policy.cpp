/*
 * Writes the content-security policies and fits one to a given page. `prepare_page` swaps the
 * placeholders in a copy of the HTML for nonces, splits the policy into directives, adds the
 * nonces and hashes, and joins it up again. The resulting HTML and policy belong together, since
 * the nonces in one are admitted only by the other.
 */
#include "shell/rules/content_policy.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace quillmere::shell::rules {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ";" and then on spaces: the first word is the name, the others are sources. Parts
// without a word are dropped, so a trailing ";" adds no directive.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const std::size_t end = policy.find(';');
    std::string_view part = policy.substr(0, end);
    // Without the test for `npos`, adding 1 would wrap to 0 and the last part would be parsed
    // again without end.
    policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
    Directive d;
    while (!part.empty()) {
      const std::size_t start = part.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      const std::size_t stop = part.find(' ');
      std::string word(part.substr(0, stop));
      part = stop == std::string_view::npos ? std::string_view() : part.substr(stop);
      if (d.name.empty()) {
        d.name = std::move(word);
      } else {
        d.sources.push_back(std::move(word));
      }
    }
    if (!d.name.empty()) out.push_back(std::move(d));
  }
  return out;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

// An explicit directive replaces the default-src fallback, so a new one starts with 'self' to keep
// the page's own files loading. With nothing to add the policy stays untouched; this matters for
// style-src, where browsers ignore 'unsafe-inline' once a nonce or hash is listed.
void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& add) {
  if (add.empty()) return;
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    // `push_back` may move the elements, so the iterator is taken anew.
    it = directives.end() - 1;
  }
  if (std::ranges::find(it->sources, "'self'") == it->sources.end())
    it->sources.insert(it->sources.begin(), "'self'");
  it->sources.insert(it->sources.end(), add.begin(), add.end());
}

// Replaces every placeholder with its own fresh nonce and returns the nonce sources.
std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder,
                                        const std::function<std::string()>& make_nonce) {
  std::vector<std::string> sources;
  for (std::size_t at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at)) {
    std::string nonce = make_nonce();
    html.replace(at, placeholder.size(), nonce);
    // Continues behind the inserted nonce, so its text is never searched for placeholders.
    at += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

}  // namespace

// Has no script-src of its own: until `prepare_page` adds one, scripts fall under default-src.
std::string release_policy(std::string_view service_origin) {
  const std::string s(service_origin);
  return "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; style-src 'self' "
         "'unsafe-inline'; "
         "img-src 'self' data: " +
         s + "; frame-src " + s + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

std::string development_policy(std::string_view service_origin, std::string_view dev_origin) {
  const std::string s(service_origin);
  std::string ws(dev_origin);
  if (ws.starts_with("http://")) ws.replace(0, 4, "ws");
  return "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self' ipc: "
         "http://ipc.localhost " +
         ws + "; style-src 'self' 'unsafe-inline'; img-src 'self' data: " + s + "; frame-src 'self'";
}

PreparedPage prepare_page(std::string_view html, std::string_view policy,
                          std::span<const std::string_view> script_hashes,
                          const std::function<std::string()>& make_nonce) {
  PreparedPage page{std::string(html), {}};
  std::vector<std::string> scripts = replace_nonces(page.html, script_nonce_placeholder, make_nonce);
  // The hashes already carry their quotes and go in unchanged, whereas the nonces were quoted by
  // `replace_nonces`.
  for (std::string_view h : script_hashes) scripts.emplace_back(h);
  const std::vector<std::string> styles = replace_nonces(page.html, style_nonce_placeholder, make_nonce);
  std::vector<Directive> directives = parse_policy(policy);
  add_sources(directives, "script-src", scripts);
  add_sources(directives, "style-src", styles);
  page.policy = write_policy(directives);
  return page;
}

}  // namespace quillmere::shell::rules
