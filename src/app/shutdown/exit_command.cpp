#include "app/shutdown/exit_command.hpp"
#include "bridge/shell_codes.hpp"

#include <mutex>
#include <vector>

#include "managed/manager/manager.hpp"
#include "managed/state/locks.hpp"

namespace quillmere::app::shutdown {

using bridge::App;
using bridge::CommandRouter;
namespace commands = bridge::commands;
namespace {

// The runtime lock of a granted exit is kept until the process is gone: released earlier, a launch or an
// uninstall could take it in the last moments and then be cut off half-way by the exit.
void keep_until_exit(managed::FileLock lock) {
  static std::mutex mutex;
  static auto* kept = new std::vector<managed::FileLock>();  // never freed: it must outlive every other owner
  std::lock_guard guard(mutex);
  kept->push_back(std::move(lock));
}

std::string reply_code(managed::ManagedError error) {
  return std::string(error == managed::ManagedError::busy ? bridge::shell_codes::managed_build_active
                                                          : bridge::shell_codes::window_operation_failed);
}

}  // namespace

std::expected<void, std::string> exit_launcher(App& app) {
  auto registry = managed::transfer_registry(app);
  if (!registry) return std::unexpected(std::string(bridge::shell_codes::window_operation_failed));
  // Another exit already waiting, or a poisoned registry, answers busy and leaves that exit as it is.
  auto shutdown = managed::shutdown_transfers(registry);
  if (!shutdown) return std::unexpected(reply_code(shutdown.error()));
  if (auto idle = managed::wait_transfers_idle(*registry); !idle)
    return std::unexpected(reply_code(idle.error()));
  auto lock = managed::try_runtime_lock(app);
  if (!lock) return std::unexpected(reply_code(lock.error()));  // the dropped guard reopens the registry
  shutdown->keep_closed();
  keep_until_exit(std::move(*lock));
  app.exit(0);
  return {};
}

void define_exit_command(CommandRouter& router) {
  router.define<commands::exit_launcher>([](App& app) { return exit_launcher(app); });
}

bool pause_transfers_for_good(App& app) {
  auto registry = managed::transfer_registry(app);
  if (!registry) return false;
  auto shutdown = managed::shutdown_transfers(registry);
  if (!shutdown) return false;
  shutdown->keep_closed();
  return true;
}

void wait_for_transfers(App& app) {
  if (auto registry = managed::transfer_registry(app)) (void)managed::wait_transfers_idle(*registry);
}

}  // namespace quillmere::app::shutdown
