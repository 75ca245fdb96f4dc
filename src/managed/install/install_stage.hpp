// The blocking heart of an install: under the job's locks it decides where the build lives, binds it to the
// player's game folder when the package needs one, downloads into a resumable partial file, verifies the file
// again, unpacks it into a private stage folder, checks the entry program, carries the player's files over
// from the active version and activates the new version with one journaled rename.
//
// A failure leaves the installed version, its record and the player's files as they were, and the stage
// folder gone; only the partial download stays (a later install of the same file resumes it). A crash during
// the activation leaves a journal that the next operation of the build resolves.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/bootstrap.hpp"
#include "managed/download/progress.hpp"
#include "managed/download/resumable_download.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/install/package_plan.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/records.hpp"
#include "managed/transfer/transfer_control.hpp"
#include "url/url.hpp"

namespace quillmere::bridge {
class App;
}

namespace quillmere::managed {

inline constexpr std::uint64_t free_space_margin = 1'073'741'824;  // 1 GiB kept free beyond the need
inline constexpr std::string_view default_install_root_name = "content";

struct StageInputs {
  ManagedRoot root;
  PackagePlan plan;
  std::string release_id;
  std::string version;
  std::string asset_id;
  std::optional<std::filesystem::path> preferred_root;
  std::optional<std::filesystem::path> game_directory;
  std::optional<catalog::GameBase> game;  // the plan's game base as the bootstrap lists it
  std::vector<url::Url> urls;
  double speed_cap_mbps = 0;
  TransferControl* control = nullptr;
  ThrottleClock* clock = nullptr;
  ProgressSink progress;
  DownloadNetwork network;
};

// The bytes the stage needs on the volume: what remains to download plus the unpacked size; none when that
// (or that plus the margin) does not fit in 64 bits.
[[nodiscard]] std::optional<std::uint64_t> install_space_need(std::uint64_t bytes, std::uint64_t partial,
                                                              std::uint64_t extracted);

[[nodiscard]] std::expected<void, ManagedError> install_stage(bridge::App& app, const StageInputs& inputs);

// Unpacks (zip) or places (exe) the verified package into the payload folder, checks the entry program and
// the working directory, and answers the installed files.
[[nodiscard]] std::expected<std::vector<InstalledFile>, ManagedError> extract_archive_step(
    const PackagePlan& plan, const std::filesystem::path& package, const std::filesystem::path& payload);

}  // namespace quillmere::managed
