// The program's entry into the launcher: assembles the core and the desktop shell and runs the event loop.
#pragma once

namespace quillmere::shell {

// Returns only if the event loop does; the process normally ends inside it with the exit code that was asked
// for. Every start-up failure writes its reason to standard error and ends the process with code 101.
int run(int argc, char** argv);

}  // namespace quillmere::shell
