// One file of known size and SHA-256, fetched from an ordered list of mirrors into a partial file that
// survives pauses, failures and restarts, and renamed to its final name only once size and digest match.
//
// Each attempt continues what is on disk with a ranged request; a server that ignores the range (200)
// starts the file again from byte 0; a range answered with any other extent, or a body of another length,
// empties the file. A single mirror gets two retries; with several, a failure moves on to the next, and a
// mirror that stays below 32 KiB/s for a 12 s window is abandoned when no speed cap is set. Pause and
// cancel are seen before every request, after every response head, around every chunk, during every
// pacing wait and before the final rename, and a read that stalls past the read time-out ends the attempt,
// so a paused or exiting launcher never waits on a silent server.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "managed/download/download_client.hpp"
#include "managed/download/download_hosts.hpp"
#include "managed/download/progress.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/transfer/transfer_control.hpp"
#include "url/url.hpp"

namespace quillmere::managed {

struct DownloadTimings {
  std::chrono::milliseconds connect{7000};
  std::chrono::milliseconds read{18000};  // waiting for a response head, and for each read of its body
  std::chrono::seconds slow_window{12};
  std::uint64_t slow_bytes_per_second = 32768;
};

// Everything about the network a download needs besides its URLs; the program uses the defaults.
struct DownloadNetwork {
  DownloadHosts hosts = default_download_hosts();
  DownloadTimings timings;
  std::string trusted_roots_pem;        // see DownloadClientSettings
  std::vector<std::string> connect_to;  // see DownloadClientSettings
};

struct DownloadTarget {
  std::filesystem::path partial;
  std::filesystem::path final_path;
  std::uint64_t size = 0;
  std::string digest;  // 64 lower-case hexadecimal digits
};

// Builds the download client and runs `download_with_resume` with it ("download" when no client can be made).
[[nodiscard]] std::expected<void, ManagedError> run_blocking_download(
    const std::vector<url::Url>& urls, const DownloadTarget& target, TransferControl& control,
    ThrottleClock& clock, double speed_cap_mbps, ProgressReporter& reporter,
    const DownloadNetwork& network = {});

// On success the verified file is at the final path and the partial file is gone. Otherwise the partial file
// keeps what it should (nothing after a size or digest mismatch) and the final path is untouched.
[[nodiscard]] std::expected<void, ManagedError> download_with_resume(
    DownloadClient& client, const std::vector<url::Url>& urls, const DownloadTarget& target,
    TransferControl& control, ThrottleClock& clock, double speed_cap_mbps, ProgressReporter& reporter,
    const DownloadNetwork& network);

}  // namespace quillmere::managed
