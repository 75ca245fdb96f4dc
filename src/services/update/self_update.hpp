// Self-update: the updater settings of the compiled-in configuration and the check for a newer release.
//
// The updater is our own small component: it fetches the release manifest over HTTPS, picks this platform's
// entry and takes a release only when its version is newer than the launcher's. Nothing is cached between
// calls; every check reads the settings and fetches the manifest anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app.hpp"
#include "config/config.hpp"
#include "json/value.hpp"
#include "net/http_client.hpp"

namespace quillmere::services {

// The key text of a build whose release key was never filled in: such a build reports updates as
// unavailable instead of failing.
inline constexpr std::string_view updater_placeholder_key = "PHASE_1_PLACEHOLDER_ED25519_PUBKEY";
inline constexpr std::string_view update_manifest_path = "/releases/prod/latest.json";
// The launcher's own release version, the one a release must be newer than (the same text the service
// client's User-Agent carries).
inline constexpr std::string_view launcher_version = config::version;

struct UpdaterSection {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool allow_downgrades = false;
  bool dangerous_insecure_transport_protocol = false;
};

struct Updater {
  UpdaterSection section;
  std::string current_version;
  std::chrono::milliseconds manifest_timeout{15000};
  net::ClientSettings client;  // https only; redirects are never followed
};

struct ReadyUpdater {
  Updater updater;
  bool allow_loopback_http = false;  // never turned on in this program
};

// The updater section as JSON text (none: the configuration has no "updater" entry). Answers none when
// self-update is not configured, or "update-config-invalid".
[[nodiscard]] std::expected<std::optional<ReadyUpdater>, std::string> read_updater_config(
    const std::optional<std::string>& section_json);

// The compiled-in updater section of this build, or the test runner's replacement.
[[nodiscard]] std::optional<std::string> configured_updater_section(const bridge::App& app);

// HTTPS without credentials; with `allow_loopback_http` also plain http to 127.0.0.1.
[[nodiscard]] bool updater_url_allowed(std::string_view url, bool allow_loopback_http);

struct FoundUpdate {
  std::string version;
  std::string notes;
  std::string download_url;
  std::string signature;
};

// This machine's entry keys in the manifest's "platforms", in the order they are tried.
[[nodiscard]] std::vector<std::string> update_platform_keys();

// None when no newer release exists, or "update-unreachable" / "update-config-invalid".
[[nodiscard]] std::expected<std::optional<FoundUpdate>, std::string> check_for_update(
    const Updater& updater, bool allow_loopback_http);

// {"kind":"current"}, {"kind":"unavailable"} or {"kind":"available","version":…,"notes":…}, or a code.
[[nodiscard]] std::expected<json::Value, std::string> check_self_update(const bridge::App& app);

}  // namespace quillmere::services
