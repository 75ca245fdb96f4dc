// The shared state of the managed builds: the registry of running transfers, with the speed cap's clock.
// The run tracker of the running game joins it with the game sessions.
#pragma once

#include <memory>

#include "managed/transfer/transfer_registry.hpp"
#include "bridge/app.hpp"

namespace quillmere::managed {

class RunTracker;  // managed/sessions/tracker.hpp
[[nodiscard]] std::shared_ptr<RunTracker> make_run_tracker();

class Manager {
 public:
  // Transfers keep the registry alive by reference count while they unregister, so it is held by pointer.
  [[nodiscard]] const std::shared_ptr<TransferRegistry>& transfers() const { return transfers_; }
  // The running game and the last session's end.
  [[nodiscard]] RunTracker& runs() const { return *runs_; }

 private:
  std::shared_ptr<TransferRegistry> transfers_ = std::make_shared<TransferRegistry>();
  std::shared_ptr<RunTracker> runs_ = make_run_tracker();
};

inline void register_manager(bridge::App& app) {
  app.states().manage(std::make_shared<Manager>());
}

// The registry of the running process; none before `register_manager`.
[[nodiscard]] inline std::shared_ptr<TransferRegistry> transfer_registry(const bridge::App& app) {
  const Manager* manager = app.states().find<Manager>();
  return manager ? manager->transfers() : nullptr;
}

}  // namespace quillmere::managed
