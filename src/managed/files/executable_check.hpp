// The format check of a build's executable before it is trusted as one. The name is the Windows build's,
// where it reads PE headers; here it accepts an ELF executable of this machine's architecture and nothing
// else (a script, a library, another processor's binary).
#pragma once

#include <expected>
#include <filesystem>

#include "managed/error/managed_error.hpp"

namespace quillmere::managed {

// "io" when the file cannot be opened, "unsafe-path" for a link, FIFO or device at the path, and
// "invalid-executable" for a file that is not a runnable program of this machine (a short file included).
[[nodiscard]] std::expected<void, ManagedError> is_pe_executable(const std::filesystem::path& path);

}  // namespace quillmere::managed
