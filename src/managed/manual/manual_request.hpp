// The page's request for one listed manual release file, and the names its download takes on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

struct ManualFileRequest {
  std::string build_id;
  std::string project_id;
  std::string tag;
  std::string name;
  std::uint64_t bytes = 0;
  std::string digest;         // exactly as listed
  double speed_cap_mbps = 0;  // 0 or less: no cap
};

// The request's digest as 64 lower-case hexadecimal digits, after the build id ("invalid-manifest"), the
// project id ("invalid-source"), the tag, the file name and the digest ("invalid-manifest") pass their rules.
[[nodiscard]] std::expected<std::string, ManagedError> validate_manual_request(
    const ManualFileRequest& request);

// "." + SHA-256 of (build id ":" digest) + ".part" in `folder`: the same file for every command that fetches
// the same file of the same build, so a new command resumes what an earlier one left.
[[nodiscard]] std::expected<std::filesystem::path, ManagedError> manual_partial_path(
    const ManualFileRequest& request, const std::filesystem::path& folder);

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Schema<managed::ManualFileRequest> {
  using T = managed::ManualFileRequest;
  static constexpr auto value = record<T>(
      "Request", Positional{7, 7}, Unknown::refuse, field<&T::build_id>("buildId"),
      field<&T::project_id>("projectId"), field<&T::tag>("tag"), field<&T::name>("name"),
      field<&T::bytes>("bytes"), field<&T::digest>("digest"), field<&T::speed_cap_mbps>("speedCapMbps"));
};

}  // namespace quillmere::json
