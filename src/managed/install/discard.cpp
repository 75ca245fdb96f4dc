/*
 * Deletes what an unfinished install of one build left on disk: first the partial download named
 * after the digest, then the stage folders. An interrupted activation is settled before the state
 * record is read, because that record decides which install root is searched. The checks run from
 * the outside in, and the first failure ends the call with the remaining leftovers still in place.
 */
#include "managed/install/discard.hpp"

#include "managed/files/digest.hpp"
#include "managed/files/plain_paths.hpp"
#include "managed/files/relative_path.hpp"
#include "managed/install/install_stage.hpp"
#include "managed/install/managed_folder.hpp"
#include "managed/state/pending.hpp"
#include "managed/state/records.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

std::expected<void, ManagedError> discard_download(const ManagedRoot& root,
                                                   const std::optional<std::filesystem::path>& preferred_root,
                                                   std::string_view digest_text) {
  auto digest = normalize_digest(digest_text);
  if (!digest) return std::unexpected(ManagedError::invalid_manifest);
  if (auto resolved = resolve_pending_operation(root); !resolved) return std::unexpected(resolved.error());
  auto record = read_state_record(state_record_path(root));
  if (!record) return std::unexpected(record.error());
  // A recorded root wins over the caller's preference, and the default comes last. install_stage
  // picks its root in the same order, so both look in the same place.
  const std::filesystem::path install_root =
      *record ? (*record)->root : preferred_root.value_or(root.root / default_install_root_name);
  if (!install_root.is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  auto folder = join_checked(install_root, ".qvz-managed/" + build_hash(root.build_id));
  if (!folder) return std::unexpected(folder.error());
  auto info = platform::probe(*folder);
  if (!info) return std::unexpected(ManagedError::io);
  // Without a managed folder there is nothing to discard, so this counts as success.
  if (info->type == platform::FileType::missing) return {};
  auto root_info = platform::probe(install_root);
  if (!root_info) return std::unexpected(ManagedError::io);
  if (root_info->type != platform::FileType::directory) return std::unexpected(ManagedError::unsafe_path);
  if (auto plain = require_plain_dir(*folder); !plain) return std::unexpected(plain.error());
  auto partial = join_checked(*folder, "download-" + *digest + ".partial");
  if (!partial) return std::unexpected(partial.error());
  auto partial_info = platform::probe(*partial);
  if (!partial_info) return std::unexpected(ManagedError::io);
  // An absent partial file is no error: the stage folders below are removed all the same.
  if (partial_info->type != platform::FileType::missing) {
    if (auto plain = plain_file_metadata(*partial); !plain) return std::unexpected(plain.error());
    if (!platform::remove_file(*partial)) return std::unexpected(ManagedError::io);
  }
  return remove_stage_dirs(*folder);
}

}  // namespace quillmere::managed
