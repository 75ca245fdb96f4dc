// The hardware check: the machine's inventory document read back strictly, the processor's instruction-set
// level, the adapter pass, then the operating system and AVX2 answers. The collector runs on its own thread
// with a time limit, so a file system or driver that hangs answers a failure instead of holding the caller.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware/hardware_codes.hpp"
#include "hardware/snapshot.hpp"
#include "platform/hardware/system_sources.hpp"

namespace quillmere::hardware {

inline constexpr std::chrono::milliseconds inventory_time_limit{60'000};

// Produces the inventory document text; it may block.
using InventoryCollector = std::function<std::string()>;
// The graphics adapters of the system's display interface, or none when it cannot be used; it may block.
using AdapterSource = std::function<std::optional<std::vector<GpuAdapterInfo>>()>;

// The collector for the machine (or a fixture tree) behind `sources`.
[[nodiscard]] InventoryCollector linux_collector(
    std::shared_ptr<const platform::hardware::SystemSources> sources);

// The collector and the adapter source of this machine: the /proc and /sys files on Linux (no adapter
// source); the PowerShell inventory and the DXGI walk on Windows.
struct MachineInventory {
  InventoryCollector collector;
  AdapterSource adapters;
};
[[nodiscard]] MachineInventory machine_inventory();

// The snapshot without `os` and `avx2`, or "hardware-inventory-failed" when the collector fails, runs past
// `limit` or its document does not read as one snapshot. Only then are the adapters asked (within what is
// left of the limit): a non-empty list replaces the document's `gpus`.
[[nodiscard]] std::expected<HardwareSnapshot, std::string> probe_hardware_inventory(
    InventoryCollector collector, std::chrono::milliseconds limit = inventory_time_limit,
    AdapterSource adapters = {});

// The inventory with `os` ("linux-x64", or "windows-x64" on Windows) and `avx2` set from the processor.
[[nodiscard]] std::expected<HardwareSnapshot, std::string> probe_hardware_blocking(
    InventoryCollector collector, std::chrono::milliseconds limit = inventory_time_limit,
    AdapterSource adapters = {});

}  // namespace quillmere::hardware
