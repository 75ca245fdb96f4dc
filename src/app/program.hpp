// The launcher program: the core started once, then the window around it.
#pragma once

namespace quillmere::app {

int run_program(int argc, char** argv);

}  // namespace quillmere::app
