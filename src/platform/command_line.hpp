// The command line of a Windows process: one text that the program's runtime splits back into its arguments
// (the rules of the Microsoft C runtime, which CommandLineToArgvW shares). Built here for every program the
// launcher starts, so an argument with spaces, quotes or backslashes reaches the program exactly as given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::platform {

// The program's path as the first word, then each argument. None when the text cannot be split back into the
// same words: the program's path holds a quote or a NUL, or an argument holds a NUL.
[[nodiscard]] std::optional<std::string> windows_command_line(std::string_view program,
                                                              std::span<const std::string> arguments);

}  // namespace quillmere::platform
