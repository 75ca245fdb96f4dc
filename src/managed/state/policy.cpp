/*
 * Keeps the withdrawn builds in one JSON file and tests a build against them. Reading and writing
 * go through the shared JSON helpers, while the check works on a `Policy` already in memory and
 * touches no file. Entries are stored raw, so normalising happens at each check.
 */
#include "managed/state/policy.hpp"

#include "managed/files/digest.hpp"
#include "managed/state/json_file.hpp"

namespace quillmere::managed {

std::filesystem::path policy_path(const std::filesystem::path& managed_builds) {
  return managed_builds / policy_file_name;
}

std::expected<std::optional<Policy>, ManagedError> read_policy_file(const std::filesystem::path& path) {
  return read_json_file<Policy>(path);
}

std::expected<void, ManagedError> write_policy_file(const std::filesystem::path& path, const Policy& policy) {
  return write_json_atomic(path, policy);
}

std::expected<Policy, ManagedError> write_options_policy(const std::filesystem::path& managed_builds,
                                                         std::vector<std::string> revoked_build_ids,
                                                         std::vector<std::string> revoked_digests) {
  Policy policy{std::move(revoked_build_ids), std::move(revoked_digests)};
  // The policy is handed back only after the write succeeded, so a caller never holds lists from
  // here that were not stored.
  if (auto written = write_policy_file(policy_path(managed_builds), policy); !written) {
    return std::unexpected(written.error());
  }
  return policy;
}

std::expected<void, ManagedError> check_build_policy(const Policy& policy, std::string_view build_id,
                                                     std::string_view digest) {
  for (const std::string& id : policy.build_ids) {
    if (id == build_id) return std::unexpected(ManagedError::withdrawn);
  }
  const std::optional<std::string> normalised = normalize_digest(digest);
  // `compared` may point into `normalised`, so that optional has to live until the loop ends.
  const std::string_view compared = normalised ? std::string_view(*normalised) : digest;
  for (const std::string& entry : policy.digests) {
    const std::optional<std::string> listed = normalize_digest(entry);
    // A listed entry that does not normalise is passed over and matches nothing, not even an
    // identical `digest`.
    if (listed && *listed == compared) return std::unexpected(ManagedError::withdrawn);
  }
  return {};
}

}  // namespace quillmere::managed
