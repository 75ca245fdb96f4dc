// The last pass over the snapshot's adapters: PCI vendor and device from PCI instance ids, the NVIDIA RTX
// flag from the name, and ids renumbered "adapter-0", "adapter-1", ... in list order.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "hardware/snapshot.hpp"

namespace quillmere::hardware {

void complete_adapters(std::vector<GpuAdapterInfo>& gpus);

// The RTX flag for a vendor and a name: absent without a vendor or for an NVIDIA name that tells neither.
[[nodiscard]] std::optional<bool> nvidia_rtx(std::optional<std::uint16_t> vendor_id, std::string_view name);

}  // namespace quillmere::hardware
