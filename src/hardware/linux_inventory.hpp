// The machine's inventory document on Linux, in the same JSON form the strict snapshot reader takes:
// processor name and memory from /proc, display controllers from the PCI bus in /sys (their ids written as
// PCI instance ids so the adapter pass reads vendor and device from them), and the mounted local block
// devices with their free space. Fields the machine cannot tell (Windows generation, Direct3D capabilities)
// are left out.
#pragma once

#include <string>

#include "hardware/snapshot.hpp"
#include "platform/hardware/system_sources.hpp"

namespace quillmere::hardware {

[[nodiscard]] HardwareSnapshot collect_linux_inventory(const platform::hardware::SystemSources& sources);

// The document text the probe reads back.
[[nodiscard]] std::string linux_inventory_document(const platform::hardware::SystemSources& sources);

}  // namespace quillmere::hardware
