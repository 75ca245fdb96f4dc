/*
 * Decides whether a newer release exists for this launcher. configured_updater_section produces
 * the settings as JSON text, read_updater_config decodes and judges them, and check_for_update
 * fetches the manifest, picks an entry with platform_entry and compares versions;
 * check_self_update runs these in a row and words the outcome as a JSON object. In the nested
 * results the outer error carries a failure code, while an empty inner optional is an ordinary
 * answer: not configured, or nothing newer.
 */
#include "services/update/self_update.hpp"

#include <algorithm>
#include <charconv>

#include "config/config.hpp"
#include "json/read.hpp"
#include "json/schema.hpp"
#include "services/hosts/service_hosts.hpp"
#include "services/update/update_codes.hpp"
#include "text/version.hpp"
#include "url/url.hpp"

namespace quillmere::json {

// The JSON names must stay the ones configured_updater_section writes, since read_updater_config
// decodes that text through this mapping.
template <>
struct Schema<services::UpdaterSection> {
  using S = services::UpdaterSection;
  static constexpr auto value = record<S>(
      "UpdaterSection", Positional{0, 7}, Unknown::skip, field<&S::endpoints>("endpoints", Read::defaulted),
      field<&S::pubkey>("pubkey", Read::defaulted),
      field<&S::require_signed_version>("requireSignedVersion", Read::defaulted),
      field<&S::dangerous_accept_invalid_certs>("dangerousAcceptInvalidCerts", Read::defaulted),
      field<&S::dangerous_accept_invalid_hostnames>("dangerousAcceptInvalidHostnames", Read::defaulted),
      field<&S::allow_downgrades>("allowDowngrades", Read::defaulted),
      field<&S::dangerous_insecure_transport_protocol>("dangerousInsecureTransportProtocol",
                                                       Read::defaulted));
};

}  // namespace quillmere::json

namespace quillmere::services {

namespace {

// A manifest is a few kilobytes; anything far larger is not one.
constexpr std::size_t manifest_cap = 1024 * 1024;

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, because an empty one matches everywhere and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Each placeholder is listed percent-encoded and in plain braces, so an endpoint may use either
// spelling; the match is exact, so a lower-case %7b stays as it is. With version 1.4.0, the path
// /{{target}}-{{arch}}/{{current_version}} becomes /linux-x86_64/1.4.0.
std::string expand_endpoint(std::string url, std::string_view version) {
  const std::pair<std::string_view, std::string_view> encoded[] = {
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", "linux"},
      {"%7B%7Barch%7D%7D", "x86_64"},
      {"%7B%7Bbundle_type%7D%7D", "unknown"},
      {"{{current_version}}", version},
      {"{{target}}", "linux"},
      {"{{arch}}", "x86_64"},
      {"{{bundle_type}}", "unknown"},
  };
  for (const auto& [from, to] : encoded) replace_all(url, from, to);
  return url;
}

// Fills only the URL and the signature; check_for_update adds version and notes. A manifest with a
// platforms member is judged by that member alone, so the top-level url and signature count only
// when it is absent. An entry without both texts is passed over as if its key were missing.
std::optional<FoundUpdate> platform_entry(const json::Value& manifest) {
  auto text = [](const json::Value* v) -> std::optional<std::string> {
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
  };
  FoundUpdate found;
  if (const json::Value* platforms = manifest.find("platforms")) {
    if (!platforms->is_object()) return std::nullopt;
    for (const std::string& key : update_platform_keys()) {
      const json::Value* entry = platforms->find(key);
      if (!entry || !entry->is_object()) continue;
      auto url = text(entry->find("url"));
      auto signature = text(entry->find("signature"));
      if (url && signature) {
        found.download_url = *url;
        found.signature = *signature;
        return found;
      }
    }
    return std::nullopt;
  }
  auto url = text(manifest.find("url"));
  auto signature = text(manifest.find("signature"));
  if (!url || !signature) return std::nullopt;
  found.download_url = *url;
  found.signature = *signature;
  return found;
}

}  // namespace

// Both sources end as text, so the default and a replacement pass the same checks in
// read_updater_config.
std::optional<std::string> configured_updater_section(const bridge::App& app) {
  if (const auto* hosts = app.states().find<ServiceHosts>(); hosts && hosts->updater_section)
    return hosts->updater_section;
  // A build made without the release key has an empty key and reports updates as unavailable.
  std::string section = "{\"endpoints\":[";
  json::write_string("https://" + std::string(config::update_host) + std::string(update_manifest_path),
                     section);
  section += "],\"pubkey\":";
  json::write_string(config::update_public_key, section);
  // With a key present, read_updater_config refuses a section in which this switch is off.
  section += ",\"requireSignedVersion\":true}";
  return section;
}

std::expected<std::optional<ReadyUpdater>, std::string> read_updater_config(
    const std::optional<std::string>& section_json) {
  if (!section_json) return std::nullopt;
  auto section = json::decode_text<UpdaterSection>(*section_json);
  if (!section) return std::unexpected(std::string(update_codes::config_invalid));
  // The updater's own reader refuses a plain endpoint unless insecure transport is switched on.
  for (const std::string& endpoint : section->endpoints) {
    auto parsed = url::parse(endpoint);
    if (!parsed) return std::unexpected(std::string(update_codes::config_invalid));
    // With the insecure switch on, a plain http endpoint passes here, but the last loop still
    // refuses it once a key is set; without a key the answer is none.
    if (parsed->scheme != "https" && !section->dangerous_insecure_transport_protocol)
      return std::unexpected(std::string(update_codes::config_invalid));
  }
  // The key test comes before the switch tests: a build without its key is simply not configured.
  if (section->endpoints.empty() || section->pubkey.empty() || section->pubkey == updater_placeholder_key)
    return std::nullopt;
  // A relaxed switch is refused, not quietly corrected, so settings that ask for downgrades or
  // skipped certificate checks never become a ReadyUpdater.
  if (section->dangerous_accept_invalid_certs || section->dangerous_accept_invalid_hostnames ||
      section->allow_downgrades || !section->require_signed_version)
    return std::unexpected(std::string(update_codes::config_invalid));
  for (const std::string& endpoint : section->endpoints) {
    auto parsed = url::parse(endpoint);
    // The dereference relies on the first loop, which has already returned for an endpoint that
    // does not parse.
    if (!parsed->username.empty() || !parsed->password.empty() || parsed->scheme != "https")
      return std::unexpected(std::string(update_codes::config_invalid));
  }
  ReadyUpdater ready;
  // The section is moved out here, so no test on it may follow.
  ready.updater.section = std::move(*section);
  ready.updater.current_version = std::string(config::version);
  return ready;
}

bool updater_url_allowed(std::string_view text, bool allow_loopback_http) {
  auto url = url::parse(text);
  if (!url) return false;
  if (!url->username.empty() || !url->password.empty()) return false;
  if (url->scheme == "https") return true;
  if (!allow_loopback_http) return false;
  // The host is compared as text, so localhost or another loopback address is refused.
  return url->scheme == "http" && url->host == "127.0.0.1";
}

std::vector<std::string> update_platform_keys() {
  // The launcher cannot tell which kind of package installed it, so only the plain key is tried.
  return {"linux-x86_64"};
}

std::expected<std::optional<FoundUpdate>, std::string> check_for_update(const Updater& updater,
                                                                        bool allow_loopback_http) {
  auto client = net::build_curl_client(updater.client);
  if (!client || !*client) return std::unexpected(std::string(update_codes::unreachable));
  for (const std::string& endpoint : updater.section.endpoints) {
    net::HttpRequest request;
    request.url = expand_endpoint(endpoint, updater.current_version);
    request.headers = {{"Accept", "application/json"}};
    request.timeout = updater.manifest_timeout;
    request.max_body = manifest_cap;
    // Every 2xx but 204 carries the manifest.
    request.body_for_status = std::nullopt;
    request.body_for_any_status = true;
    auto reply = (*client)->send(request);
    if (!reply) return std::unexpected(std::string(update_codes::unreachable));
    // A 204 is the answer for nothing newer. It has to leave before the JSON parser, which would
    // turn the missing body into a failure.
    if (reply->status == 204) return std::nullopt;
    if (reply->status < 200 || reply->status > 299)
      return std::unexpected(std::string(update_codes::unreachable));
    auto manifest = json::parse(reply->body);
    if (!manifest || !manifest->is_object()) return std::unexpected(std::string(update_codes::unreachable));
    const json::Value* version = manifest->find("version");
    if (!version || !version->is_string()) return std::unexpected(std::string(update_codes::unreachable));
    const json::Value* notes = manifest->find("notes");
    if (notes && !notes->is_string() && !notes->is_null())
      return std::unexpected(std::string(update_codes::unreachable));
    // The entry is looked up before the versions are compared, so a manifest without a usable one
    // for this platform gives a failure even when its version is not newer.
    auto found = platform_entry(*manifest);
    if (!found) return std::unexpected(std::string(update_codes::unreachable));
    // A positive order means the manifest is newer: 1.5.0 against 1.4.0 goes on, while 1.4.0
    // against 1.4.0 gives 0 and ends as no update.
    auto order = text::compare_versions(version->as_string(), updater.current_version);
    if (!order) return std::unexpected(std::string(update_codes::unreachable));
    if (*order <= 0) return std::nullopt;  // downgrades are never taken
    found->version = version->as_string();
    found->notes = notes && notes->is_string() ? notes->as_string() : std::string();
    // Only a newer release has its URL judged, so a bad URL in an old manifest still reads as no
    // update.
    if (!updater_url_allowed(found->download_url, allow_loopback_http))
      return std::unexpected(std::string(update_codes::config_invalid));
    return found;
  }
  return std::nullopt;
}

// A missing configuration and the lack of a newer release are answers with a kind, not errors;
// only the codes of the two steps come back as unexpected.
std::expected<json::Value, std::string> check_self_update(const bridge::App& app) {
  auto config = read_updater_config(configured_updater_section(app));
  if (!config) return std::unexpected(config.error());
  if (!*config) return json::Value(json::Object{{"kind", "unavailable"}});
  auto found = check_for_update((*config)->updater, (*config)->allow_loopback_http);
  if (!found) return std::unexpected(found.error());
  if (!*found) return json::Value(json::Object{{"kind", "current"}});
  return json::Value(
      json::Object{{"kind", "available"}, {"version", (*found)->version}, {"notes", (*found)->notes}});
}

}  // namespace quillmere::services
