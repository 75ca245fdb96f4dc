/*
 * Runs a confirmed install as one line of steps, each of which ends the attempt with a code when
 * it fails. The release found by the first check is kept as a copy, and its URL, signature and
 * version drive the download, the verification and the comparison with the second check. The
 * downloaded bytes stay in memory until they go to the platform layer together with the same
 * verify function. A progress record that cannot be sent does not stop the install.
 */
#include "services/update/self_update_install.hpp"

#include "bridge/shell_codes.hpp"
#include "json/write.hpp"
#include "managed/state/locks.hpp"
#include "platform/private_launch.hpp"
#include "services/update/minisign.hpp"
#include "services/update/update_codes.hpp"
#include "services/update/update_download.hpp"

namespace quillmere::services {

namespace {

constexpr std::string_view installer_file_name = "quillmere-installer";

// The notes are not compared: a reworded text does not stop an install, while another URL or
// signature under the same version does.
bool same_release(const FoundUpdate& a, const FoundUpdate& b) {
  return a.version == b.version && a.signature == b.signature && a.download_url == b.download_url;
}

}  // namespace

std::string downloading_record(std::uint64_t received, std::optional<std::uint64_t> total) {
  std::string out =
      "{\"phase\":\"downloading\",\"receivedBytes\":" + std::to_string(received) + ",\"totalBytes\":";
  out += total ? std::to_string(*total) : std::string("null");
  out.push_back('}');
  return out;
}

std::expected<void, std::string> install_self_update(bridge::App& app, UpdateOperation& operation,
                                                     std::string_view version,
                                                     const bridge::ProgressChannel& on_progress) {
  UpdatePermit permit(operation);
  if (!permit) return std::unexpected(std::string(update_codes::in_progress));
  auto config = read_updater_config(configured_updater_section(app));
  if (!config) return std::unexpected(config.error());
  if (!*config) return std::unexpected(std::string(update_codes::unavailable));
  const Updater& updater = (*config)->updater;
  const bool allow_loopback_http = (*config)->allow_loopback_http;
  // Only a probe that fails early: the result is a temporary gone at the end of this condition, so
  // it does not cover the download and the lock is taken again below.
  if (!managed::try_runtime_lock(app))
    return std::unexpected(std::string(bridge::shell_codes::managed_build_active));

  auto first = check_for_update(updater, allow_loopback_http);
  if (!first) return std::unexpected(first.error());
  if (!*first || (*first)->version != version) return std::unexpected(std::string(update_codes::changed));
  const FoundUpdate found = **first;

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last_record;
  auto download = download_update(found.download_url, updater.client, update_download_timeout,
                                  [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                    const auto now = Clock::now();
                                    // The first chunk is reported at once, then at most one record
                                    // per interval: of chunks at 0, 40 and 110 ms the first and
                                    // third are sent. The last chunk can go unreported.
                                    if (last_record && now - *last_record < progress_interval) return;
                                    last_record = now;
                                    (void)on_progress.send_json(downloading_record(received, total));
                                  });
  if (!download) return std::unexpected(download.error());

  (void)on_progress.send_json("{\"phase\":\"verifying\"}");
  auto key = read_minisign_key(updater.section.pubkey);
  if (!key) return std::unexpected(std::string(update_codes::signature_invalid));
  const auto verify = [&](std::span<const unsigned char> bytes) {
    return verify_minisign(*key, found.signature, bytes, std::optional<std::string_view>(found.version))
        .has_value();
  };
  if (!verify(download->bytes)) return std::unexpected(std::string(update_codes::signature_invalid));

  // The manifest is read again after the long download, so a release replaced or withdrawn in the
  // meantime is not started.
  auto second = check_for_update(updater, allow_loopback_http);
  if (!second) return std::unexpected(second.error());
  if (!*second || !same_release(found, **second)) return std::unexpected(std::string(update_codes::changed));

  // Held until the process ends, so no managed build can start meanwhile.
  auto runtime_lock = managed::try_runtime_lock(app);
  if (!runtime_lock) return std::unexpected(std::string(bridge::shell_codes::managed_build_active));

  (void)on_progress.send_json("{\"phase\":\"installing\"}");
  if (!platform::start_private_copy(download->bytes, installer_file_name, verify))
    return std::unexpected(std::string(update_codes::install_failed));
  // Reached only once the copy has started; a failed start returns above and leaves the launcher
  // running.
  app.exit(0);
  return {};
}

}  // namespace quillmere::services
