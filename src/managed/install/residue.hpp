// Leftovers of interrupted installs in every install root the launcher knows of: stage folders, partial
// downloads and version folders that were unpacked but never recorded. `managed_install_residue` reports them
// per install root with a revision of the exact set found, and removes exactly that set when the page
// confirms with the same revision. Links inside leftovers are never followed or removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

struct ResidueItem {
  std::filesystem::path path;
  bool directory = false;
  std::uint64_t bytes = 0;
  std::int64_t modified = 0;
  std::optional<std::filesystem::path> companion;  // the journal naming an unfinished version folder
};

struct ResidueLocation {
  std::filesystem::path path;  // the install root as it was found
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
};

struct ResidueScan {
  std::vector<ResidueLocation> locations;
  std::string revision;
  std::uint64_t skipped = 0;
  std::vector<ResidueItem> items;
};

struct ResidueReport {
  std::vector<ResidueLocation> locations;
  std::string revision;
  std::uint64_t skipped = 0;
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
};

// SipHash-1-3 with the given keys.
[[nodiscard]] std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// The canonical form of an absolute folder without ".." whose every ancestor is a plain folder.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> canonical_plain_dir(
    const std::filesystem::path& path);

[[nodiscard]] std::expected<ResidueScan, ManagedError> scan_install_residue(
    const std::filesystem::path& managed_builds, const std::vector<std::filesystem::path>& roots);

// Without a revision only the report; with one, removal of the reported items when it is still the current
// revision ("residue-changed" otherwise), then a fresh report.
[[nodiscard]] std::expected<ResidueReport, ManagedError> clean_install_residue(
    const std::filesystem::path& managed_builds, const std::vector<std::filesystem::path>& roots,
    const std::optional<std::string>& revision);

// {"locations":[{"path","items","bytes"}...],"revision","skipped","removed","failed"}; "path contains invalid
// UTF-8 characters" for a root that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> write_residue_report(const ResidueReport& report);

}  // namespace quillmere::managed
