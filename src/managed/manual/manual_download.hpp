// Downloading one listed manual release file into the manual downloads folder.
//
// The file is proved against a fresh bootstrap document and a fresh listing before anything is written, and
// again once the transfer is complete, before the file gets its final name: a release that was withdrawn or
// changed meanwhile leaves nothing behind. The transfer itself is the resumable download of the managed
// installs (registered by job id for pause, cancel and the speed cap, under the build's download locks), so a
// paused download continues from its partial file under any later job id.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/bootstrap.hpp"
#include "managed/download/progress.hpp"
#include "managed/download/resumable_download.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/manual/manual_folder.hpp"
#include "managed/manual/manual_listing.hpp"
#include "managed/manual/manual_request.hpp"
#include "managed/transfer/transfer_control.hpp"
#include "url/url.hpp"

namespace quillmere::bridge {
class App;
class ProgressChannel;
}  // namespace quillmere::bridge
namespace quillmere::net {
class LauncherHttp;
}

namespace quillmere::managed {

// The download addresses of the requested file when the bootstrap document and the listing still offer it:
// "source-unavailable" for a stale catalog, "withdrawn" for a revoked build or digest, "changed" when no
// matching catalog build, release or file remains.
[[nodiscard]] std::expected<std::vector<url::Url>, ManagedError> match_manual_release(
    const ManualFileRequest& request, const catalog::BootstrapResponse& bootstrap,
    const std::vector<ManualRelease>& releases, const DownloadHosts& hosts);

// Fetches the bootstrap document and the project's listing and matches the request against them.
[[nodiscard]] std::expected<std::vector<url::Url>, ManagedError> fetch_manual_download_listing(
    const ManualFileRequest& request, net::LauncherHttp& http, const DownloadHosts& hosts);

// The transfer into a new temporary file in `folder`, continuing the partial file; "insufficient-space" when
// the volume cannot take what is still missing.
[[nodiscard]] std::expected<ManualTempFile, ManagedError> download_manual_blocking(
    const std::vector<url::Url>& urls, const std::filesystem::path& partial,
    const std::filesystem::path& folder, const ManualFileRequest& request, const std::string& digest,
    TransferControl& control, ThrottleClock& clock, const ProgressSink& progress,
    const DownloadNetwork& network);

// The network the downloads of this process use: the registered one, or the compiled-in hosts.
[[nodiscard]] const DownloadNetwork& download_network(const bridge::App& app);

// The command bodies. Each answers its code on failure; the download answers the saved file's path.
[[nodiscard]] std::expected<std::vector<ManualReleaseView>, ManagedError> manual_releases(
    const bridge::App& app, net::LauncherHttp& http);
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> download_manual_file(
    bridge::App& app, net::LauncherHttp& http, const ManualFileRequest& request, const std::string& job_id,
    const bridge::ProgressChannel& on_progress);
[[nodiscard]] std::expected<void, ManagedError> discard_manual_file(const bridge::App& app,
                                                                    const ManualFileRequest& request);
[[nodiscard]] std::expected<void, ManagedError> open_manual_folder(const bridge::App& app);

}  // namespace quillmere::managed
