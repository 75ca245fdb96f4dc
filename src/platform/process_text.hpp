// This process's own arguments and environment as UTF-8 text. Linux hands them over as bytes; on Windows the
// narrow forms (argv, getenv) are in the ANSI code page and lose every character it lacks, so they are read
// from the wide forms there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

// The arguments main received, the program's own name first. On Windows they are split anew from the wide
// command line by the C runtime's rules; `argc`/`argv` are used when that fails.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// The variable's current value; nothing when it is unset (or its name holds '=' or a NUL).
[[nodiscard]] std::optional<std::string> environment_variable(std::string_view name);

}  // namespace quillmere::platform
