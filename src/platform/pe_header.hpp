// The header rules of a 64-bit x86 Windows program, as plain code over the file's first bytes, so both
// systems' builds test them and the Windows build checks entries with them.
#pragma once

#include <cstddef>
#include <span>

namespace quillmere::platform {

inline constexpr std::size_t pe_dos_header_bytes = 64;
// The signature, the file header and the start of the optional one.
inline constexpr std::size_t pe_header_bytes = 96;

// `file` holds at least the file's first bytes (up to its PE header plus 96 bytes). True for an executable
// (not a DLL) image for x64 with at least one section and a PE32+ optional header of at least 96 bytes.
[[nodiscard]] bool is_pe64_program(std::span<const std::byte> file);

}  // namespace quillmere::platform
