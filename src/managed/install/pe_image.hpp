// The header rules of a 64-bit x86 Windows program, as the Windows build checks a package's entry. This build
// checks entries for an ELF program of this machine instead (`is_pe_executable`); the rules are kept here as
// pure code so the Windows form stays exact and tested.
#pragma once

#include <cstddef>
#include <span>

namespace quillmere::managed {

inline constexpr std::size_t pe_dos_header_bytes = 64;
inline constexpr std::size_t pe_header_bytes = 96;  // signature, file header and the start of the optional one

// `file` holds at least the file's first bytes (up to its PE header plus 96 bytes). True for an executable
// (not a DLL) image for x64 with at least one section and a PE32+ optional header of at least 96 bytes.
[[nodiscard]] bool is_pe64_program(std::span<const std::byte> file);

}  // namespace quillmere::managed
