// Attaches the manual release commands: manual_releases, download_manual_file, discard_manual_file and
// open_manual_folder.
#pragma once

namespace quillmere::bridge {
class CommandRouter;
}

namespace quillmere::managed {

void define_manual_commands(bridge::CommandRouter& router);

}  // namespace quillmere::managed
