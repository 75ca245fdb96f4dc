// The header rules of a 64-bit x86 Windows program, as the Windows build checks a package's entry (the rules
// themselves live in platform/pe_header, which the Windows form of `is_pe_executable` uses). The Linux build
// checks entries for an ELF program of this machine instead.
#pragma once

#include <cstddef>
#include <span>

#include "platform/pe_header.hpp"

namespace quillmere::managed {

inline constexpr std::size_t pe_dos_header_bytes = platform::pe_dos_header_bytes;
inline constexpr std::size_t pe_header_bytes = platform::pe_header_bytes;

// `file` holds at least the file's first bytes (up to its PE header plus 96 bytes). True for an executable
// (not a DLL) image for x64 with at least one section and a PE32+ optional header of at least 96 bytes.
[[nodiscard]] bool is_pe64_program(std::span<const std::byte> file);

}  // namespace quillmere::managed
