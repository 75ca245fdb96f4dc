#include "managed/transfer/transfer_commands.hpp"

#include "managed/manager/manager.hpp"
#include "shell/router.hpp"

namespace quillmere::managed {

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
