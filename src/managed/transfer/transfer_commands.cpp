#include "managed/transfer/transfer_commands.hpp"

#include "shell/router.hpp"

namespace quillmere::managed {

namespace {

// Shared states are looked up by type and handed out by reference, while registrations keep the registry
// alive by reference count; the holder gives both.
struct TransferRegistryState {
  std::shared_ptr<TransferRegistry> registry = std::make_shared<TransferRegistry>();
};

}  // namespace

void register_transfer_state(shell::App& app) {
  app.states().manage(std::make_shared<TransferRegistryState>());
}

std::shared_ptr<TransferRegistry> transfer_registry(const shell::App& app) {
  auto* state = app.states().find<TransferRegistryState>();
  return state ? state->registry : nullptr;
}

void define_transfer_commands(shell::CommandRouter& router) {
  router.define<shell::commands::managed_interrupt_download>(
      [](shell::App& app, const std::string& job_id,
         TransferAction action) -> std::expected<void, ManagedError> {
        auto registry = transfer_registry(app);
        if (!registry) return std::unexpected(ManagedError::state);
        return set_transfer_action(*registry, job_id, action);
      });
}

}  // namespace quillmere::managed
