// The revocation policy: the build ids and package digests the service has withdrawn, copied from the
// bootstrap document's client policy into "policy.json", so a withdrawn build stays refused while the
// service cannot be reached.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

inline constexpr std::string_view policy_file_name = "policy.json";

// Both lists exactly as the service sent them: order, duplicates and letter case kept. Empty withdraws
// nothing.
struct Policy {
  std::vector<std::string> build_ids;
  std::vector<std::string> digests;
  friend bool operator==(const Policy&, const Policy&) = default;
};

[[nodiscard]] std::filesystem::path policy_path(const std::filesystem::path& managed_builds);

[[nodiscard]] std::expected<std::optional<Policy>, ManagedError> read_policy_file(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<void, ManagedError> write_policy_file(const std::filesystem::path& path,
                                                                  const Policy& policy);

// Builds the policy from a freshly fetched client policy's `revokedBuildIds` and `revokedDigests` and stores
// it in "policy.json"; on failure the old file stays.
[[nodiscard]] std::expected<Policy, ManagedError> write_options_policy(
    const std::filesystem::path& managed_builds, std::vector<std::string> revoked_build_ids,
    std::vector<std::string> revoked_digests);

// "withdrawn" when the build id is listed (byte for byte) or a listed digest that normalises equals `digest`.
// `digest` is normalised too before the comparison: a record written by hand or by an older version may hold
// "SHA256:ABC..." and must not slip past the policy; one that does not normalise is compared as it is.
[[nodiscard]] std::expected<void, ManagedError> check_build_policy(const Policy& policy,
                                                                   std::string_view build_id,
                                                                   std::string_view digest);

}  // namespace quillmere::managed

namespace quillmere::json {
template <>
struct Schema<managed::Policy> {
  static constexpr auto value = record<managed::Policy>("Policy", Positional{2, 2}, Unknown::skip,
                                                        field<&managed::Policy::build_ids>("build_ids"),
                                                        field<&managed::Policy::digests>("digests"));
};
}  // namespace quillmere::json
