#include <vector>

#include "platform/executable_image.hpp"
#include "platform/files.hpp"
#include "platform/pe_header.hpp"

namespace quillmere::platform {
namespace {

std::uint32_t header_offset(std::span<const std::byte> dos) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::to_integer<std::uint32_t>(dos[60 + i]) << (8 * i);
  return value;
}

}  // namespace

std::expected<ImageKind, std::error_code> executable_image_kind(const UniqueFd& fd) {
  std::vector<std::byte> head(pe_dos_header_bytes);
  auto got = read_at(fd, head, 0);
  if (!got) return std::unexpected(got.error());
  if (*got < head.size()) return ImageKind::not_image;
  const std::uint32_t offset = header_offset(head);
  if (offset < pe_dos_header_bytes) return ImageKind::not_image;
  // Only the two headers are read, however far apart the file puts them: the PE header is checked as if it
  // followed the DOS header directly.
  head.resize(pe_dos_header_bytes + pe_header_bytes);
  auto more = read_at(fd, std::span(head).subspan(pe_dos_header_bytes), offset);
  if (!more) return std::unexpected(more.error());
  if (*more < pe_header_bytes) return ImageKind::not_image;
  for (std::size_t i = 0; i < 4; ++i) head[60 + i] = std::byte{static_cast<unsigned char>(i == 0 ? 64 : 0)};
  return is_pe64_program(head) ? ImageKind::native : ImageKind::not_image;
}

}  // namespace quillmere::platform
