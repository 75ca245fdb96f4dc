// The page's way to pause or cancel a running transfer.
#pragma once

#include <memory>

#include "managed/transfer/transfer_registry.hpp"

namespace quillmere::bridge {
class CommandRouter;
}  // namespace quillmere::shell

namespace quillmere::managed {

// managed_interrupt_download {jobId, action}: null, "transfer-finished" or "busy".
void define_transfer_commands(bridge::CommandRouter& router);

}  // namespace quillmere::managed
