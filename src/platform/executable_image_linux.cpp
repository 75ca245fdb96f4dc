/*
 * Classifies a file by its ELF header alone, read from offset 0 in one go. The header passes
 * through a chain of checks, and the first mismatch answers `not_image`; an error is returned only
 * when the read itself fails.
 */
#include <elf.h>

#include <array>
#include <cstring>

#include "platform/executable_image.hpp"
#include "platform/files.hpp"

namespace quillmere::platform {
namespace {

#if defined(__x86_64__)
// Fixed when the program is built, so a build for one processor rejects programs for the other.
constexpr std::uint16_t native_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t native_machine = EM_AARCH64;
#else
#error "no native ELF machine known for this target"
#endif

}  // namespace

std::expected<ImageKind, std::error_code> executable_image_kind(const UniqueFd& fd) {
  Elf64_Ehdr header{};
  std::array<std::byte, sizeof(Elf64_Ehdr)> bytes{};
  auto got = read_at(fd, bytes, 0);
  if (!got) return std::unexpected(got.error());
  // A file shorter than the header, an empty one included, is an answer and not an error.
  if (*got < bytes.size()) return ImageKind::not_image;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return ImageKind::not_image;
  // Class and byte order are single bytes, readable in any ELF file. They are checked before the
  // wider fields below, whose layout and value depend on them.
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return ImageKind::not_image;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) return ImageKind::not_image;
#else
  if (header.e_ident[EI_DATA] != ELFDATA2MSB) return ImageKind::not_image;
#endif
  if (header.e_ident[EI_VERSION] != EV_CURRENT) return ImageKind::not_image;
  // Position-independent executables are marked ET_DYN, so accepting ET_EXEC alone would refuse
  // them.
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return ImageKind::not_image;
  if (header.e_machine != native_machine) return ImageKind::not_image;
  // A shared library is ET_DYN as well; a runnable one has an entry point.
  if (header.e_entry == 0) return ImageKind::not_image;
  return ImageKind::native;
}

}  // namespace quillmere::platform
