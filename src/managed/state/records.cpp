/*
 * Moves records and journals between memory and their JSON files, and turns the stored positions
 * into version pointers with a bounds check, since reading leaves them unchecked.
 */
#include "managed/state/records.hpp"

#include "managed/state/json_file.hpp"

namespace quillmere::managed {
namespace {

// With two versions, index 1 gives the second and index 2 gives null. The comparison comes before
// the cast, so a huge stored index cannot be narrowed into range. The pointer refers into
// `versions` and does not survive a change that reallocates it.
const Version* at(const std::vector<Version>& versions, const std::optional<std::uint64_t>& index) {
  if (!index || *index >= versions.size()) return nullptr;
  return &versions[static_cast<std::size_t>(*index)];
}

}  // namespace

const Version* Record::current_version() const {
  return at(versions, current);
}
const Version* Record::previous_version() const {
  return at(versions, previous);
}

std::expected<std::optional<Record>, ManagedError> read_state_record(const std::filesystem::path& path) {
  return read_json_file<Record>(path);
}

std::expected<void, ManagedError> write_state_record(const std::filesystem::path& path,
                                                     const Record& record) {
  return write_json_atomic(path, record);
}

std::expected<std::optional<Pending>, ManagedError> read_pending_journal(const std::filesystem::path& path) {
  return read_json_file<Pending>(path);
}

std::expected<void, ManagedError> write_pending_journal(const std::filesystem::path& path,
                                                        const Pending& pending) {
  return write_json_atomic(path, pending);
}

}  // namespace quillmere::managed
