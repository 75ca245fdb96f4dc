// The hardware check and the system information commands.
#pragma once

namespace quillmere::bridge {
class CommandRouter;
}

namespace quillmere::hardware {

void define_hardware_commands(bridge::CommandRouter& router);

}  // namespace quillmere::hardware
