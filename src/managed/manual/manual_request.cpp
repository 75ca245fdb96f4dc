/*
 * Checks a request for a manual file and derives the name of its partial download. The path
 * function runs the full check first and hashes the normalised digest it returns, so different
 * spellings of one digest lead to the same partial file.
 */
#include "managed/manual/manual_request.hpp"

#include "managed/download/mirror_urls.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/manual/manual_listing.hpp"
#include "managed/state/paths.hpp"

namespace quillmere::managed {

std::expected<std::string, ManagedError> validate_manual_request(const ManualFileRequest& request) {
  if (!is_valid_identifier(request.build_id)) return std::unexpected(ManagedError::invalid_manifest);
  if (auto repository = split_project_id(request.project_id); !repository) {
    return std::unexpected(repository.error());
  }
  if (!is_safe_segment(request.tag) || !allowed_manual_extension(request.name)) {
    return std::unexpected(ManagedError::invalid_manifest);
  }
  auto digest = normalize_digest(request.digest);
  if (!digest) return std::unexpected(ManagedError::invalid_manifest);
  return std::move(*digest);
}

std::expected<std::filesystem::path, ManagedError> manual_partial_path(const ManualFileRequest& request,
                                                                       const std::filesystem::path& folder) {
  auto digest = validate_manual_request(request);
  if (!digest) return std::unexpected(digest.error());
  // Tag and file name are checked but not hashed: two requests of one build with the same digest
  // share a partial file even when those differ. The leading dot makes it a hidden file on
  // Unix-like systems.
  const std::string name = "." + sha256_hex_bytes(request.build_id + ":" + *digest) + ".part";
  return join_checked(folder, name);
}

}  // namespace quillmere::managed
