/*
 * Replaces and reads whole JSON files so that a reader finds either the old text or the new one,
 * not a mixture. A write goes to a temporary file in the target's folder, which is synced and then
 * renamed over the target. Both directions enforce `json_file_limit`. `state` reports unsuitable
 * content or file kinds, `io` a failed file operation.
 */
#include "managed/state/json_file.hpp"

#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

constexpr int temp_name_attempts = 64;

// Removes the temporary file on every early return; the target is never touched by a failed write.
class TempFile {
 public:
  // Keeps a reference to `folder`, which must outlive this object; the writer below declares the
  // folder first, so it is destroyed last.
  TempFile(const platform::UniqueFd& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~TempFile() {
    file.reset();
    if (!name_.empty()) (void)platform::remove_file_at(folder_, name_);
  }
  // Called after the rename, when the temporary name is free again and another writer might take
  // it; an empty name stops the destructor from removing that file.
  void keep() { name_.clear(); }
  const std::string& name() const { return name_; }

  platform::UniqueFd file;

 private:
  const platform::UniqueFd& folder_;
  std::string name_;
};

}  // namespace

// A failure before the rename leaves the target as it was. If only the final folder sync fails, an
// error is returned although the target already has the new text.
std::expected<void, ManagedError> write_json_text_atomic(
    const std::filesystem::path& target, const std::expected<std::string, std::string>& text) {
  const std::filesystem::path parent = target.parent_path();
  const std::string name = text::utf8_of(target.filename());
  // A bare "a.json" has no parent and a path ending in a slash has no file name; both are refused.
  if (parent.empty() || name.empty()) return std::unexpected(ManagedError::state);

  auto folder = platform::open_directory(parent);
  if (!folder) return std::unexpected(ManagedError::io);

  std::optional<TempFile> temp;
  for (int attempt = 0; attempt < temp_name_attempts && !temp; ++attempt) {
    std::string temp_name = ".tmp" + platform::random_alphanumeric(6);
    // `create_new` refuses an existing name, so two writers cannot share a temporary file. Only
    // such a collision leads to another try.
    auto file = platform::open_file_at(*folder, temp_name, platform::OpenMode::create_new, 0644);
    if (file) {
      temp.emplace(*folder, std::move(temp_name));
      temp->file = std::move(*file);
    } else if (file.error().problem != platform::FileProblem::exists) {
      return std::unexpected(ManagedError::io);
    }
  }
  if (!temp) return std::unexpected(ManagedError::io);
  platform::fault_point("json-write.created");

  if (!text) return std::unexpected(ManagedError::state);  // e.g. a path that is not valid UTF-8
  if (text->size() > json_file_limit) return std::unexpected(ManagedError::state);
  if (!platform::write_all(temp->file, *text)) return std::unexpected(ManagedError::io);
  platform::fault_point("json-write.written");

  auto info = platform::probe(temp->file);
  if (!info) return std::unexpected(ManagedError::io);
  if (info->size > json_file_limit) return std::unexpected(ManagedError::state);

  // Must precede the rename, or a power failure could leave the target's name on incomplete
  // content.
  if (!platform::sync(temp->file)) return std::unexpected(ManagedError::io);
  platform::fault_point("json-write.synced");

  if (!platform::rename_replace_at(*folder, temp->name(), name)) return std::unexpected(ManagedError::io);
  temp->keep();
  platform::fault_point("json-write.renamed");

  // Without this the rename may be lost on power failure while later steps that rely on it are not.
  if (!platform::sync(*folder)) return std::unexpected(ManagedError::io);
  return {};
}

std::expected<std::optional<std::string>, ManagedError> read_json_text(const std::filesystem::path& path) {
  auto info = platform::probe(path);
  if (!info) return std::unexpected(ManagedError::io);
  // A missing file is a normal answer, an empty optional, which differs from a file holding empty
  // text.
  if (info->type == platform::FileType::missing) return std::optional<std::string>{};
  if (info->type != platform::FileType::regular) return std::unexpected(ManagedError::state);
  if (info->size > json_file_limit) return std::unexpected(ManagedError::state);

  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) {
    switch (file.error().problem) {
      case platform::FileProblem::not_found:
        return std::optional<std::string>{};  // removed since the probe
      case platform::FileProblem::directory:
      case platform::FileProblem::not_plain:
        return std::unexpected(ManagedError::state);
      default:
        return std::unexpected(ManagedError::io);
    }
  }
  // The limit is applied again because the file may have grown since the probe.
  auto text = platform::read_to_end(*file, json_file_limit);
  if (!text) {
    return std::unexpected(text.error() == std::errc::file_too_large ? ManagedError::state
                                                                     : ManagedError::io);
  }
  return std::optional<std::string>(std::move(*text));
}

}  // namespace quillmere::managed
