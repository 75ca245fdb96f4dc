/*
 * Runs one install job from the page's request to the build's new state. Cheap checks come first,
 * then the transfer registration and the locks, then two catalog fetches whose answers are
 * compared with the request, and last the install stage. JobHold owns the registration and the
 * locks, so an early return gives them back. A pause or cancel is looked for around the network
 * calls and after the stage, through the control that belongs to the registration. Every failure
 * leaves as the text of one ManagedError.
 */
#include "managed/install/install_job.hpp"

#include <optional>

#include "bridge/app.hpp"
#include "catalog/catalog_fetches.hpp"
#include "managed/download/mirror_urls.hpp"
#include "managed/files/digest.hpp"
#include "managed/install/build_state.hpp"
#include "managed/install/install_stage.hpp"
#include "managed/install/package_plan.hpp"
#include "managed/install/session_arms.hpp"
#include "managed/manager/manager.hpp"
#include "managed/state/policy.hpp"
#include "managed/transfer/transfer_registry.hpp"
#include "url/project_url.hpp"

namespace quillmere::managed {

namespace {

std::string text_of(ManagedError code) {
  return std::string(error_code_text(code));
}

// Returns the text between the first and the last character that is not whitespace. For " 1.2 "
// these are at 1 and 3, so 3 - 1 + 1 = 3 characters are kept; a blank text gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

bool same_fallback(const std::optional<catalog::FallbackRelease>& a,
                   const std::optional<catalog::FallbackRelease>& b) {
  // Two absent notices match, and one present against one absent does not. Past this line both are
  // present and can be dereferenced.
  if (!a || !b) return !a && !b;
  return a->latest_version == b->latest_version && a->verified_at == b->verified_at && a->reason == b->reason;
}

// The job's hold: released runtime first, then the download lock, then the registration.
struct JobHold {
  std::optional<TransferRegistration> registration;
  DownloadLocks locks;
  // Runs a second time from the destructor after the job has released things by hand, so each of
  // the three releases has to tolerate being repeated.
  void release() {
    locks.runtime.release();
    locks.download.release();
    registration.reset();
  }
  ~JobHold() { release(); }
};

}  // namespace

std::expected<DownloadLocks, ManagedError> acquire_download_lock(bridge::App& app, const ManagedRoot& root) {
  // A failed poll ends the call before any lock is tried.
  if (auto polled = poll_running_game(app); !polled) return std::unexpected(polled.error());
  return try_download_locks(root);
}

std::expected<std::string, std::string> run_install_job(bridge::App& app, net::LauncherHttp& client,
                                                        const InstallRequest& request,
                                                        const std::string& job_id,
                                                        const ProgressSink& progress) {
  using E = ManagedError;
  auto fail = [](E code) { return std::unexpected(text_of(code)); };
  // 1 to 3. The folder and the two identifiers, before anything is registered.
  auto managed_builds = managed_builds_dir(app);
  if (!managed_builds) return fail(managed_builds.error());
  if (!is_valid_identifier(request.build_id) || !is_valid_identifier(job_id))
    return fail(E::invalid_manifest);
  const ManagedRoot root{*managed_builds, request.build_id};

  // 4, 5. Registration and locks.
  JobHold hold;
  auto registry = transfer_registry(app);
  if (!registry) return fail(E::state);
  auto registered = register_transfer(registry, job_id);
  if (!registered) return fail(E::busy);
  // The registration moves into the hold before the locks are tried, so a job that finds them busy
  // also gives up its registration.
  hold.registration.emplace(std::move(*registered));
  auto locks = acquire_download_lock(app, root);
  if (!locks) return fail(locks.error());
  hold.locks = std::move(*locks);
  // This reference points into hold.registration, and inputs.control takes its address later. The
  // registration must therefore stay in place until the stage has returned and the last
  // check_transfer is done.
  TransferControl& control = hold.registration->control();

  // 6. The page learns at once that the job runs.
  if (progress) progress(progress_json({"preparing", 0, 0}));

  // 7 to 10. The revocation policy, refreshed under "policy-refresh.lock".
  Policy policy;
  // Declared outside the block because the build entry and the game entry are looked up in it long
  // after the refresh lock is gone.
  catalog::BootstrapResponse bootstrap;
  {
    // The lock covers both the fetch and the write, so no other holder can store its policy
    // between the two. It ends with this block, before the packages document is fetched.
    auto refresh = policy_refresh_lock(root.root);
    if (!refresh) return fail(refresh.error());
    if (auto checked = check_transfer(control); !checked) return fail(checked.error());
    auto fetched = catalog::fetch_bootstrap(client, std::nullopt, std::nullopt);
    // Asked before the fetch result is looked at, so a pause or cancel during the request is
    // reported as such and not as an unavailable source.
    if (auto checked = check_transfer(control); !checked) return fail(checked.error());
    // Without a fresh document the job stops here; it does not go on with a policy stored earlier.
    if (!fetched || fetched->status != 200 || !fetched->value) return fail(E::source_unavailable);
    bootstrap = std::move(*fetched->value);
    auto written = write_options_policy(root.root, bootstrap.client_policy.revoked_build_ids,
                                        bootstrap.client_policy.revoked_digests);
    if (!written) return fail(written.error());
    // Later checks use the policy that write_options_policy returned, not the lists as they
    // arrived in the bootstrap document.
    policy = std::move(*written);
  }

  // 11 to 13. The digest, the revocation, the build.
  auto digest = normalize_digest(request.digest);
  if (!digest) return fail(E::invalid_manifest);
  // Tests the digest the page sent. The plan's digest must equal it further down, so this answer
  // holds for the file that is installed.
  if (auto allowed = check_build_policy(policy, request.build_id, *digest); !allowed)
    return fail(allowed.error());
  const catalog::LauncherBuild* build = nullptr;
  for (const auto& candidate : bootstrap.builds) {
    if (candidate.build_id == request.build_id) {
      // Points into bootstrap.builds, which must not be changed or moved while build is in use.
      build = &candidate;
      break;
    }
  }
  if (!build) return fail(E::invalid_manifest);

  // 14, 15. The packages document of the chosen release.
  auto packages = catalog::fetch_build_packages(client, request.build_id, request.release_id);
  if (auto checked = check_transfer(control); !checked) return fail(checked.error());
  if (!packages) return fail(E::source_unavailable);
  // 404 and 426 have answers of their own; any other status except 200, or a 200 without a decoded
  // value, counts as an unavailable source.
  if (packages->status == 404) return fail(E::changed);
  if (packages->status == 426) return fail(E::withdrawn);
  if (packages->status != 200 || !packages->value) return fail(E::source_unavailable);
  const catalog::PackagesResponse& offer = *packages->value;

  // 16. The service still offers exactly what the player chose.
  if (offer.stale || offer.availability != catalog::PackageAvailability::available ||
      !same_fallback(offer.fallback, request.accepted_fallback) || offer.build_id != request.build_id ||
      offer.release_id != request.release_id || trim(offer.version).empty()) {
    // Any single difference is enough, including a version that is blank after trimming. The page
    // has to show the player the new offer instead of installing something that was not chosen.
    return fail(E::changed);
  }
  const catalog::PackageFile* file = nullptr;
  for (const auto& candidate : offer.files) {
    if (candidate.asset_id == request.asset_id) {
      file = &candidate;
      break;
    }
  }
  if (!file) return fail(E::changed);

  // 17 to 19. The plan, its identity, and where the release comes from.
  auto plan = build_package_plan(*file);
  if (!plan) return fail(plan.error());
  // The plan comes from the freshly fetched file entry. A different digest or variant under the
  // same asset id means the offer has moved on since the page read it.
  if (plan->digest != *digest || plan->variant_id != request.variant_id) return fail(E::changed);
  if (offer.trust_tier != "upstream_release") return fail(E::unsupported_package);

  // 20, 21. The project's release page and the download sources.
  auto project = url::parse_upstream_project_url(build->release_url);
  if (!project || project->section != url::ProjectSection::releases) return fail(E::invalid_source);
  const std::string repository = "/" + project->owner + "/" + project->project;
  StageInputs inputs;
  // If no DownloadNetwork is registered, the default in StageInputs stays. The same network value
  // serves the mirror list here and the download in the stage.
  if (const DownloadNetwork* network = app.states().find<DownloadNetwork>()) inputs.network = *network;
  auto urls = build_mirror_urls(repository, file->urls, plan->digest, inputs.network.hosts);
  if (!urls) return fail(urls.error());

  // 22. The stage, on this blocking worker, under the job's locks.
  inputs.root = root;
  // A game base that the catalog does not list is not refused here. inputs.game stays empty, and
  // choose_game_folder answers invalid_manifest for it.
  if (plan->game_base) {
    if (auto it = bootstrap.games.find(*plan->game_base); it != bootstrap.games.end())
      inputs.game = it->second;
  }
  // The plan is moved from here on, so the source list and the game lookup above had to read it
  // first.
  inputs.plan = std::move(*plan);
  inputs.release_id = offer.release_id;
  inputs.version = offer.version;
  inputs.asset_id = request.asset_id;
  inputs.preferred_root = request.preferred_root;
  inputs.game_directory = request.game_directory;
  inputs.urls = std::move(*urls);
  inputs.speed_cap_mbps = request.speed_cap_mbps;
  inputs.control = &control;
  inputs.clock = &registry->throttle_clock();
  inputs.progress = progress;
  auto staged = install_stage(app, inputs);
  // A pause or cancel asked during the stage is what the page hears, even when the stage failed too.
  if (auto checked = check_transfer(control); !checked) {
    hold.locks.download.release();
    return fail(checked.error());
  }
  if (!staged) return fail(staged.error());
  // Reached only after a successful stage and with the job's locks still held. A failure here is
  // reported although the new version is already recorded.
  if (auto cleared = clear_run_record(app, root.build_id); !cleared) return fail(cleared.error());
  // The snapshot is taken under the locks, so it shows the store as this job left it. Its error is
  // looked at only after the releases.
  auto state = build_state_snapshot(app, root);
  // The stage's release order: download lock, runtime lock, registration.
  hold.locks.download.release();
  hold.locks.runtime.release();
  hold.registration.reset();
  if (!state) return fail(state.error());
  return write_build_state(*state);
}

}  // namespace quillmere::managed
