// The save actions the page asks for through `managed_save_action`: list, locate, search, import, backup,
// restore and export. Each opens the saves store, runs, and answers the same reply: the build's save folder,
// whether it holds data, the backups the build may see, the builds that share the folder, and a revision that
// a restore must send back unchanged (it changes with the build's version, its save folder and the set of
// builds sharing it, so a restore never lands on a folder the player was not shown).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/saves/location.hpp"
#include "managed/saves/store.hpp"
#include "managed/state/paths.hpp"

namespace quillmere::managed {

enum class SaveActionKind : std::uint8_t { list, locate, search, import, backup, restore, export_backup };

// The request: tagged by "kind"; import and backup carry "name", restore "id" and "revision", export "id".
struct SaveActionRequest {
  SaveActionKind kind = SaveActionKind::list;
  std::string name;
  std::string id;
  std::string revision;
};

// Whether the action first asks the player for a folder, and the picker's title.
[[nodiscard]] std::optional<std::string_view> save_action_picker_title(SaveActionKind kind);

struct BackupEntry {
  std::string id;
  std::string source_build;
  std::optional<std::string> version;
  std::filesystem::path path;
  std::uint64_t time = 0;
  std::optional<std::string> name;
  std::uint64_t bytes = 0;
  bool legacy = false;
  bool compatible = false;
};

struct SaveReply {
  std::optional<std::filesystem::path> path;
  bool has_data = false;
  std::uint64_t skipped = 0;
  bool can_locate = false;
  std::vector<std::string> shared;
  std::string revision;
  std::vector<BackupEntry> backups;
  std::optional<std::filesystem::path> exported;
};

// Trimmed of Unicode white space: 1 to 60 characters, no control characters ("invalid-manifest").
[[nodiscard]] std::expected<std::string, ManagedError> check_backup_name(std::string_view text);

// Opens the store, runs the action and drops the store (releasing "saves.lock") on every path. The caller
// holds "runtime.lock". `picked` is the folder chosen for locate, import and export.
[[nodiscard]] std::expected<SaveReply, ManagedError> perform_save_action(
    const ManagedRoot& root, const SaveActionRequest& action,
    const std::optional<std::filesystem::path>& picked,
    const EnvironmentReader& environment = process_environment);

[[nodiscard]] std::expected<SaveReply, ManagedError> run_save_action(
    SavesStore& store, const ManagedRoot& root, const SaveActionRequest& action,
    const std::optional<std::filesystem::path>& picked);

}  // namespace quillmere::managed

namespace quillmere::json {

template <>
struct Codec<managed::SaveActionRequest> {
  static Result<managed::SaveActionRequest> read(const Value& v);
};

template <>
struct Schema<managed::BackupEntry> {
  using B = managed::BackupEntry;
  static constexpr auto value =
      record<B>("BackupEntry", Positional{9, 9}, Unknown::skip, field<&B::id>("id"),
                field<&B::source_build>("sourceBuild"), field<&B::version>("version"),
                field<&B::path>("path"), field<&B::time>("time"), field<&B::name>("name"),
                field<&B::bytes>("bytes"), field<&B::legacy>("legacy"), field<&B::compatible>("compatible"));
};

template <>
struct Schema<managed::SaveReply> {
  using R = managed::SaveReply;
  static constexpr auto value = record<R>(
      "SaveReply", Positional{8, 8}, Unknown::skip, field<&R::path>("path"), field<&R::has_data>("hasData"),
      field<&R::skipped>("skipped"), field<&R::can_locate>("canLocate"), field<&R::shared>("shared"),
      field<&R::revision>("revision"), field<&R::backups>("backups"), field<&R::exported>("exported"));
};

}  // namespace quillmere::json
