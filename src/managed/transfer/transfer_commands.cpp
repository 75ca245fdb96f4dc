/*
 * Connects the page's interrupt command to the transfer registry: the handler looks the registry
 * up on each call, answers "state" when there is none, and otherwise returns the registry's result
 * unchanged.
 */
#include "managed/transfer/transfer_commands.hpp"

#include "managed/manager/manager.hpp"
#include "bridge/router.hpp"

namespace quillmere::managed {

void define_transfer_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::managed_interrupt_download>(
      [](bridge::App& app, const std::string& job_id,
         TransferAction action) -> std::expected<void, ManagedError> {
        auto registry = transfer_registry(app);
        if (!registry) return std::unexpected(ManagedError::state);
        return set_transfer_action(*registry, job_id, action);
      });
}

}  // namespace quillmere::managed
