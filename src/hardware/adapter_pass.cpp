/*
 * Completes each adapter in three dependent steps: the PCI numbers are taken out of its instance
 * id, the vendor number and the name then decide the RTX flag, and at last the id is replaced by a
 * list position. An id that isn't a PCI one leaves the vendor and device as the collector set
 * them.
 */
#include "hardware/adapter_pass.hpp"

#include <charconv>
#include <string>

namespace quillmere::hardware {
namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Four hexadecimal digits, either case, with an optional leading plus sign.
std::optional<std::uint16_t> hex_field(std::string_view digits) {
  // std::from_chars takes no plus sign, so it is removed by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// For "PCI\VEN_10DE&DEV_2684\4" the pieces are "VEN_10DE", "DEV_2684" and "4"; the first two give
// 0x10DE and 0x2684, and the last matches nothing.
void read_pci_ids(GpuAdapterInfo& gpu) {
  const std::string id = ascii_upper(gpu.id);
  constexpr std::string_view prefix = "PCI\\";
  if (!id.starts_with(prefix)) return;
  std::string_view rest = std::string_view(id).substr(prefix.size());
  while (true) {
    const std::size_t cut = rest.find_first_of("\\&");
    const std::string_view piece = rest.substr(0, cut);
    if (piece.size() == 8 && piece.starts_with("VEN_")) {
      const auto v = hex_field(piece.substr(4));
      // A vendor of 0 counts as unknown, while a device of 0 is kept.
      gpu.vendor_id = (v && *v != 0) ? v : std::nullopt;
    } else if (piece.size() == 8 && piece.starts_with("DEV_")) {
      gpu.device_id = hex_field(piece.substr(4));
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool has_word(std::string_view text, std::string_view word) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    if (j > i && text.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

}  // namespace

std::optional<bool> nvidia_rtx(std::optional<std::uint16_t> vendor_id, std::string_view name) {
  if (!vendor_id) return std::nullopt;
  if (*vendor_id != 0x10DE) return false;
  const std::string upper = ascii_upper(name);
  if (has_word(upper, "RTX")) return true;
  // The spaces on both sides demand a whole word inside the name, so "GT" isn't found within
  // "GTX".
  if (upper.find(" GTX ") != std::string::npos || upper.find(" GT ") != std::string::npos) return false;
  return std::nullopt;
}

void complete_adapters(std::vector<GpuAdapterInfo>& gpus) {
  for (std::size_t i = 0; i < gpus.size(); ++i) {
    GpuAdapterInfo& gpu = gpus[i];
    read_pci_ids(gpu);
    gpu.nvidia_rtx = nvidia_rtx(gpu.vendor_id, gpu.name);
    // This must come last, since it overwrites the text that read_pci_ids parses.
    gpu.id = "adapter-" + std::to_string(i);
  }
}

}  // namespace quillmere::hardware
