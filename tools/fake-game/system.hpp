// What the fake game needs from the system it runs on, one file per system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fake_game {

// The program's arguments as UTF-8, its own path first.
std::vector<std::string> arguments(int argc, char** argv);
// FAKE_GAME_SCRIPT, else "fake-game.script" beside the executable.
std::filesystem::path script_path();
// Writes all of `text` to standard output (1) or error (2), with no line-ending translation.
void write_out(int stream, const std::string& text);
// The environment as "NAME=value" in UTF-8.
std::vector<std::string> environment();
// Reads one byte of standard input: whether it was at its end.
bool input_at_end();
// Descriptors above the standard three that it inherited (empty where the system cannot list them).
std::vector<int> open_descriptors();
// Starts `program` with FAKE_GAME_SCRIPT=`script` and the same standard streams; `detach` makes it nobody's
// child (Linux) or a console-less process of its own group (Windows).
void start(const std::string& program, const std::string& script, bool detach);
void wait_children();
// Writes one byte to the pipe or FIFO at `path`.
void ping(const std::string& path);
long process_id();
void set_title(const std::string& title);
[[noreturn]] void exit_now(int code);
[[noreturn]] void crash(const std::string& kind);
[[noreturn]] void hang();

}  // namespace fake_game
