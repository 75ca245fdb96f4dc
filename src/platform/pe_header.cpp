/*
 * Recognises a 64-bit Windows program, as opposed to a DLL, from its header fields alone, testing
 * sizes before the reads that rely on them.
 */
#include "platform/pe_header.hpp"

#include <cstdint>

namespace quillmere::platform {

namespace {

// Little-endian: bytes 4D 5A give 0x5A4D. The caller must ensure at + width lies within the span,
// and width is at most 4.
std::uint32_t le(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(bytes[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

bool is_pe64_program(std::span<const std::byte> file) {
  if (file.size() < pe_dos_header_bytes) return false;
  if (le(file, 0, 2) != 0x5A4D) return false;  // "MZ"
  // Held in 64 bits so that adding the header size to a huge offset cannot wrap.
  const std::uint64_t offset = le(file, 60, 4);
  if (offset < pe_dos_header_bytes || offset + pe_header_bytes > file.size()) return false;
  const auto header = file.subspan(static_cast<std::size_t>(offset), pe_header_bytes);
  if (le(header, 0, 4) != 0x00004550) return false;  // "PE\0\0"
  if (le(header, 4, 2) != 0x8664) return false;      // machine
  if (le(header, 6, 2) == 0) return false;           // sections
  const std::uint32_t characteristics = le(header, 22, 2);
  // 0x0002 marks an executable image, 0x2000 a DLL.
  if ((characteristics & 0x0002) == 0 || (characteristics & 0x2000) != 0) return false;
  if (le(header, 20, 2) < 96) return false;  // size of the optional header
  return le(header, 24, 2) == 0x20B;         // PE32+
}

}  // namespace quillmere::platform
