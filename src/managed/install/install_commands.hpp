// The commands of installing and keeping builds: `managed_install`, `managed_build_state`,
// `managed_build_action`, `managed_install_residue` and `managed_discard_download`.
#pragma once

namespace quillmere::bridge {
class CommandRouter;
}

namespace quillmere::managed {

void define_install_commands(bridge::CommandRouter& router);

}  // namespace quillmere::managed
