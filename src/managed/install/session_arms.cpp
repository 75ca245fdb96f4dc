#include "managed/install/session_arms.hpp"

#include <memory>

#include "bridge/app.hpp"
#include "catalog/bootstrap.hpp"
#include "managed/files/relative_path.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

namespace {

template <class T>
T& find_or_register(bridge::App& app) {
  if (T* found = app.states().find<T>()) return *found;
  auto made = std::make_shared<T>();
  T& ref = *made;
  app.states().manage(std::move(made));
  return ref;
}

}  // namespace

SessionArms& session_arms(bridge::App& app) { return find_or_register<SessionArms>(app); }
SaveArms& save_arms(bridge::App& app) { return find_or_register<SaveArms>(app); }

std::expected<void, ManagedError> poll_running_game(bridge::App& app) {
  const SessionArms* arms = app.states().find<SessionArms>();
  if (!arms || !arms->poll) return {};
  return arms->poll(app);
}

std::expected<RunView, ManagedError> run_view(bridge::App& app, std::string_view build_id) {
  const SessionArms* arms = app.states().find<SessionArms>();
  if (!arms || !arms->view) return RunView{};
  return arms->view(app, build_id);
}

std::expected<void, ManagedError> clear_run_record(bridge::App& app, std::string_view build_id) {
  const SessionArms* arms = app.states().find<SessionArms>();
  if (!arms || !arms->clear_run_record) return {};
  return arms->clear_run_record(app, build_id);
}

std::expected<void, ManagedError> hand_over_save_data(bridge::App& app, const ManagedRoot& root,
                                                      const Record& record, const HandOverTarget* target) {
  const SaveArms* arms = app.states().find<SaveArms>();
  if (!arms || !arms->hand_over) return {};
  return arms->hand_over(root, record, target);
}

GameFolderArms& game_folder_arms(bridge::App& app) { return find_or_register<GameFolderArms>(app); }

std::expected<bool, ManagedError> validate_game_folder(bridge::App& app, const std::filesystem::path& folder,
                                                       const catalog::GameBase& game) {
  if (const GameFolderArms* arms = app.states().find<GameFolderArms>(); arms && arms->validate) {
    return arms->validate(folder, game);
  }
  if (!folder.is_absolute()) return std::unexpected(ManagedError::unsafe_path);
  auto info = platform::probe(folder);
  if (!info || info->type != platform::FileType::directory) return false;
  auto present = [&](std::string_view relative, std::uint64_t min_bytes) {
    auto path = join_checked(folder, relative);
    if (!path) return false;
    auto file = platform::probe(*path);
    return file && file->type == platform::FileType::regular && file->size >= min_bytes;
  };
  if (!present(game.primary_exe, 0)) return false;
  for (const auto& required : game.required_files) {
    if (!present(required.path, required.min_bytes)) return false;
  }
  return true;
}

std::expected<std::optional<std::filesystem::path>, ManagedError> resolve_game_directory(
    bridge::App& app, const ManagedRoot& root, std::string_view game_base, const catalog::GameBase& game) {
  if (const GameFolderArms* arms = app.states().find<GameFolderArms>(); arms && arms->resolve) {
    return arms->resolve(root, game_base, game);
  }
  return std::optional<std::filesystem::path>{};
}

}  // namespace quillmere::managed
