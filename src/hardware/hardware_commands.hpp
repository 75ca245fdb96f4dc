// The hardware check and the system information commands.
#pragma once

namespace quillmere::shell {
class CommandRouter;
}

namespace quillmere::hardware {

void define_hardware_commands(shell::CommandRouter& router);

}  // namespace quillmere::hardware
