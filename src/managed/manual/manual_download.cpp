/*
 * Carries out the manual release commands: list the releases, download one file, discard its
 * partial file and open the folder. A download registers its job, takes the build's locks, matches
 * the request against a freshly fetched catalog and listing, and transfers into a temporary file.
 * It then repeats the match before the file gets its final name. The download addresses are built
 * from the listing's entry, so the request only selects a file and never supplies an address.
 * Download and discard take the same build locks, since both work on the partial file.
 */
#include "managed/manual/manual_download.hpp"

#include <algorithm>

#include "bridge/app.hpp"
#include "bridge/reply.hpp"
#include "catalog/catalog_fetches.hpp"
#include "json/write.hpp"
#include "managed/download/mirror_urls.hpp"
#include "managed/manager/manager.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/policy.hpp"
#include "managed/transfer/transfer_registry.hpp"
#include "net/launcher_http.hpp"
#include "platform/desktop/open_uri.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {

namespace {

// True when the catalog gives one of two repository reasons against the build. A build without a
// hardware status is not blocked, and other reasons are ignored: a list holding some other reason
// and "repository_unlisted" blocks, the other reason alone does not.
bool blocks_manual_files(const catalog::LauncherBuild& build) {
  if (!build.hardware_status) return false;
  const auto& reasons = build.hardware_status->reasons;
  return std::find_if(reasons.begin(), reasons.end(), [](const std::string& reason) {
           return reason == "repository_unlisted" || reason == "repository_unavailable";
         }) != reasons.end();
}

}  // namespace

std::expected<std::vector<url::Url>, ManagedError> match_manual_release(
    const ManualFileRequest& request, const catalog::BootstrapResponse& bootstrap,
    const std::vector<ManualRelease>& releases, const DownloadHosts& hosts) {
  // Checked first, because the revocations and builds read below come from this same document and
  // a stale one proves nothing about the current state.
  if (bootstrap.stale) return std::unexpected(ManagedError::source_unavailable);
  auto digest = validate_manual_request(request);
  if (!digest) return std::unexpected(digest.error());
  auto repository = split_project_id(request.project_id);
  if (!repository) return std::unexpected(repository.error());
  const std::string page = release_page_url(hosts, *repository);
  // The catalog names the project's page on the compiled-in code host, the one the install reads the same
  // page with; `hosts` may be a test network that only moves where the listing and the files come from.
  const std::string catalog_page = release_page_url(default_download_hosts(), *repository);

  const Policy policy{bootstrap.client_policy.revoked_build_ids, bootstrap.client_policy.revoked_digests};
  // Comes before the search of the builds, so a revoked build is reported as revoked even when the
  // catalog no longer lists it; the other order would answer "changed".
  if (auto allowed = check_build_policy(policy, request.build_id, *digest); !allowed) {
    return std::unexpected(allowed.error());
  }
  // One catalog entry has to meet every condition at once; a build id from one entry and a project
  // id from another do not add up to a match.
  const bool listed_build =
      std::any_of(bootstrap.builds.begin(), bootstrap.builds.end(), [&](const auto& build) {
        return build.build_id == request.build_id && build.project_id == request.project_id &&
               build.kind == catalog::BuildKind::leaderboard && !blocks_manual_files(build) &&
               build.package_availability != catalog::PackageAvailability::withdrawn &&
               build.release_url == catalog_page;
      });
  if (!listed_build) return std::unexpected(ManagedError::changed);

  // A release that fails its own validation is passed over as if it were not listed, so it ends in
  // "changed" too.
  const auto release = std::find_if(releases.begin(), releases.end(), [&](const ManualRelease& r) {
    return r.build_id == request.build_id && r.project_id == request.project_id && r.tag == request.tag &&
           validate_manual_release(r, hosts);
  });
  if (release == releases.end()) return std::unexpected(ManagedError::changed);
  // Name, digest and size must all agree. A file replaced under the same name has another digest
  // and no longer matches, so the page has to load the list again.
  const auto file = std::find_if(release->files.begin(), release->files.end(), [&](const ManualAsset& a) {
    return a.name == request.name && a.digest == request.digest && a.bytes == request.bytes;
  });
  if (file == release->files.end()) return std::unexpected(ManagedError::changed);
  return build_mirror_urls(*repository, {file->origin}, *digest, hosts);
}

std::expected<std::vector<url::Url>, ManagedError> fetch_manual_download_listing(
    const ManualFileRequest& request, net::LauncherHttp& http, const DownloadHosts& hosts) {
  auto bootstrap = catalog::fetch_bootstrap(http, std::nullopt, std::nullopt);
  // A failed fetch, a status other than 200 and an answer without a document all end the same way,
  // so the match below always has a document to read.
  if (!bootstrap || bootstrap->status != 200 || !bootstrap->value) {
    return std::unexpected(ManagedError::source_unavailable);
  }
  auto releases = catalog::fetch_manual_releases(http, request.project_id, hosts);
  if (!releases) return std::unexpected(releases.error());
  return match_manual_release(request, *bootstrap->value, *releases, hosts);
}

// Resumes from whatever the partial file holds and returns the finished temporary file, still
// without its final name. The caller owns that file and decides whether it is kept.
std::expected<ManualTempFile, ManagedError> download_manual_blocking(
    const std::vector<url::Url>& urls, const std::filesystem::path& partial,
    const std::filesystem::path& folder, const ManualFileRequest& request, const std::string& digest,
    TransferControl& control, ThrottleClock& clock, const ProgressSink& progress,
    const DownloadNetwork& network) {
  auto info = platform::probe(partial);
  if (!info) return std::unexpected(ManagedError::io);
  std::uint64_t have = 0;
  if (info->type == platform::FileType::regular) {
    // Bytes already on disk count towards the download. A missing partial file leaves this at
    // zero, and anything else at that path, such as a folder, is refused.
    have = info->size;
  } else if (info->type != platform::FileType::missing) {
    return std::unexpected(ManagedError::unsafe_path);
  }
  auto free = platform::available_space(folder);
  if (!free) return std::unexpected(ManagedError::io);
  // With 100 bytes requested and 30 present, 70 are needed. With 120 present the partial file is
  // larger than the whole file, so the full 100 are asked for; without this case the unsigned
  // subtraction would wrap to a huge number.
  const std::uint64_t needed = have <= request.bytes ? request.bytes - have : request.bytes;
  if (*free < needed) return std::unexpected(ManagedError::insufficient_space);

  // Created only after the space check, so a full volume is reported before a new file appears in
  // the folder.
  auto temporary = create_manual_temp_file(folder);
  if (!temporary) return std::unexpected(temporary.error());
  ProgressReporter reporter(ProgressReporter::Form::manual, request.bytes, progress);
  const DownloadTarget target{partial, temporary->path(), request.bytes, digest};
  if (auto done =
          run_blocking_download(urls, target, control, clock, request.speed_cap_mbps, reporter, network);
      !done) {
    return std::unexpected(done.error());
  }
  send_verifying_progress(progress, request.bytes, request.bytes);
  // Moves the file's ownership out to the caller.
  return std::move(*temporary);
}

const DownloadNetwork& download_network(const bridge::App& app) {
  // Static, so the returned reference stays valid after the call when no network is registered.
  static const DownloadNetwork compiled_in;
  const DownloadNetwork* registered = app.states().find<DownloadNetwork>();
  return registered ? *registered : compiled_in;
}

std::expected<std::vector<ManualReleaseView>, ManagedError> manual_releases(const bridge::App& app,
                                                                            net::LauncherHttp& http) {
  auto releases = catalog::fetch_manual_releases(http, std::nullopt, download_network(app).hosts);
  if (!releases) return std::unexpected(releases.error());
  std::vector<ManualReleaseView> views;
  views.reserve(releases->size());
  for (const ManualRelease& release : *releases) views.push_back(manual_release_view(release));
  return views;
}

// The order matters: the local checks, the job registration and the locks come before the first
// network request, and the partial file is not touched until the listing has confirmed the
// request. Each early return gives back the locks and the registration through their destructors.
std::expected<std::filesystem::path, ManagedError> download_manual_file(
    bridge::App& app, net::LauncherHttp& http, const ManualFileRequest& request, const std::string& job_id,
    const bridge::ProgressChannel& on_progress) {
  auto root = managed_builds_dir(app);
  if (!root) return std::unexpected(root.error());
  auto digest = validate_manual_request(request);
  if (!digest) return std::unexpected(digest.error());
  if (!is_valid_identifier(job_id)) return std::unexpected(ManagedError::invalid_manifest);
  // Null until the manager has been registered, which is answered as a state error.
  auto registry = transfer_registry(app);
  if (!registry) return std::unexpected(ManagedError::state);
  // Dropped last: the locks below are released before the job leaves the registry.
  auto registration = register_transfer(registry, job_id);
  if (!registration) return std::unexpected(registration.error());
  auto locks = try_download_locks(ManagedRoot{*root, request.build_id});
  if (!locks) return std::unexpected(locks.error());

  const ProgressSink progress = channel_sink(on_progress);
  send_preparing_progress(progress, request.bytes);
  const DownloadNetwork& network = download_network(app);
  auto urls = fetch_manual_download_listing(request, http, network.hosts);
  // A pause or cancel asked for while the lists were fetched wins over what the fetch found.
  if (auto running = check_transfer(registration->control()); !running)
    return std::unexpected(running.error());
  if (!urls) return std::unexpected(urls.error());

  auto folder = manual_downloads_dir(app);
  if (!folder) return std::unexpected(folder.error());
  auto partial = manual_partial_path(request, *folder);
  if (!partial) return std::unexpected(partial.error());
  // The control belongs to this job, so a pause or cancel by job id reaches the running transfer.
  // The clock belongs to the registry and is shared by the transfers registered there.
  auto temporary =
      download_manual_blocking(*urls, *partial, *folder, request, *digest, registration->control(),
                               registry->throttle_clock(), progress, network);
  if (!temporary) return std::unexpected(temporary.error());

  // The listing may have dropped the file while it downloaded; the temporary file goes with this answer.
  if (auto still = fetch_manual_download_listing(request, http, network.hosts); !still) {
    return std::unexpected(still.error());
  }
  // The only place where the download receives its final name, reached after both the transfer and
  // the second match have succeeded.
  return finalize_manual_download(std::move(*temporary), request.name, *digest);
}

// Removes the partial file of a request without asking the catalog, so leftovers of a withdrawn or
// changed release can still be discarded.
std::expected<void, ManagedError> discard_manual_file(const bridge::App& app,
                                                      const ManualFileRequest& request) {
  auto root = managed_builds_dir(app);
  if (!root) return std::unexpected(root.error());
  if (auto valid = validate_manual_request(request); !valid) return std::unexpected(valid.error());
  // The locks a download holds for the same build, so a partial file is not removed while a
  // transfer is writing to it.
  auto locks = try_download_locks(ManagedRoot{*root, request.build_id});
  if (!locks) return std::unexpected(locks.error());
  auto folder = manual_downloads_dir(app);
  if (!folder) return std::unexpected(folder.error());
  auto partial = manual_partial_path(request, *folder);
  if (!partial) return std::unexpected(partial.error());
  auto info = platform::probe(*partial);
  if (!info) return std::unexpected(ManagedError::io);
  // Nothing to discard counts as success, so repeating the command does no harm.
  if (info->type == platform::FileType::missing) return {};
  // Only a regular file is removed; a folder or anything else at that path is left alone.
  if (info->type != platform::FileType::regular) return std::unexpected(ManagedError::unsafe_path);
  if (!platform::remove_file(*partial)) return std::unexpected(ManagedError::io);
  return {};
}

std::expected<void, ManagedError> open_manual_folder(const bridge::App& app) {
  auto folder = manual_downloads_dir(app);
  if (!folder) return std::unexpected(folder.error());
  const std::string folder_text = text::utf8_of(*folder);
  // A folder path that is not valid UTF-8 is refused before the desktop is asked to open it.
  if (!json::is_valid_utf8(folder_text)) return std::unexpected(ManagedError::unsafe_path);
  if (!platform::desktop::open_folder(*folder)) return std::unexpected(ManagedError::io);
  return {};
}

}  // namespace quillmere::managed
