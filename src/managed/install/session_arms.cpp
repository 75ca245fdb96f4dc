/*
 * Gives access to the optional hooks that the game sessions and the saves store plug into the
 * app's shared states. The two accessors register an empty set on first use, while the four
 * operations only look a set up and never register one. A missing set and an unset function are
 * treated alike: the operation succeeds, with a default `RunView` where a view is asked for.
 */
#include "managed/install/session_arms.hpp"

#include <memory>

#include "bridge/app.hpp"

namespace quillmere::managed {

namespace {

template <class T>
T& find_or_register(bridge::App& app) {
  if (T* found = app.states().find<T>()) return *found;
  auto made = std::make_shared<T>();
  // Taken before the move below, which leaves `made` empty; the shared states then own the object.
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

}  // namespace quillmere::managed
