// The page's way to pause or cancel a running transfer, and the registry's shared state.
#pragma once

#include <memory>

#include "managed/transfer/transfer_registry.hpp"

namespace quillmere::shell {
class App;
class CommandRouter;
}  // namespace quillmere::shell

namespace quillmere::managed {

// The registry as a shared state: created empty and open at start-up, it lives until the process ends.
void register_transfer_state(shell::App& app);

// The registry of the running process; none before `register_transfer_state`.
[[nodiscard]] std::shared_ptr<TransferRegistry> transfer_registry(const shell::App& app);

// managed_interrupt_download {jobId, action}: null, "transfer-finished" or "busy".
void define_transfer_commands(shell::CommandRouter& router);

}  // namespace quillmere::managed
