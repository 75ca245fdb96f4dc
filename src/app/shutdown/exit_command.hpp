// The way out of the launcher: `exit_launcher` pauses the running transfers, waits until they have all ended
// and exits with code 0, unless a managed build runs (or another state change holds "runtime.lock").
#pragma once

#include <expected>
#include <string>

#include "bridge/router.hpp"

namespace quillmere::app::shutdown {

// The command's body; blocks until the transfers have ended. Null on success (the process is ending), else
// "managed-build-active" or "window-operation-failed".
[[nodiscard]] std::expected<void, std::string> exit_launcher(bridge::App& app);

void define_exit_command(bridge::CommandRouter& router);

// For a termination signal: pauses every running transfer and closes the registry for good, so that nothing
// new starts while the process ends. False when another exit already closed it.
bool pause_transfers_for_good(bridge::App& app);

// Blocks until no transfer is registered (each paused one has ended its command and kept its partial file).
void wait_for_transfers(bridge::App& app);

}  // namespace quillmere::app::shutdown
