/*
 * Turns a snapshot into four coarse labels. The CPU is looked up by its normalised name; the GPU
 * first has to be tied to one adapter through the session's GPU name, and that adapter's rounded
 * memory then helps to pick the reference row. Without such an adapter both GPU labels are
 * "unknown", while CPU and RAM are still classed.
 */
#include "hardware/classify.hpp"

#include <cmath>
#include <limits>

namespace quillmere::hardware {

std::uint32_t rounded_gib(std::optional<double> value) {
  if (!value || std::isnan(*value)) return 0;
  const double r = std::round(*value);
  if (r <= 0) return 0;
  // The cap comes before the cast because converting a double beyond the target's range is
  // undefined in C++.
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(r);
}

// Each limit belongs to the higher tier: 59 is "low", 60 "mid", 70 "high" and 85 "ultra".
std::string cpu_tier(std::optional<std::uint32_t> score) {
  if (!score) return "unknown";
  if (*score < 60) return "low";
  if (*score < 70) return "mid";
  if (*score < 85) return "high";
  return "ultra";
}

std::string gpu_tier(std::optional<std::uint32_t> score) {
  if (!score) return "unknown";
  if (*score < 60) return "low";
  if (*score < 90) return "mid";
  if (*score < 150) return "high";
  return "ultra";
}

// Zero means no known size, so the "0-3" bucket really begins at 1; 0.4 GiB rounds to 0 and gives
// "unknown".
std::string vram_bucket(std::uint32_t gib) {
  if (gib == 0) return "unknown";
  if (gib <= 3) return "0-3";
  if (gib <= 7) return "4-7";
  if (gib <= 11) return "8-11";
  if (gib <= 15) return "12-15";
  return "16+";
}

std::string ram_bucket(std::uint32_t gib) {
  if (gib == 0) return "unknown";
  if (gib <= 7) return "0-7";
  if (gib <= 15) return "8-15";
  if (gib <= 31) return "16-31";
  if (gib <= 63) return "32-63";
  return "64+";
}

Hardware classify_hardware(const Reference& reference, const HardwareSnapshot& snapshot,
                           const std::optional<std::string>& session_gpu) {
  std::optional<std::uint32_t> cpu_score;
  if (snapshot.cpu_name) {
    const std::string key = normalize_hardware_name(*snapshot.cpu_name);
    for (const Model& m : reference.cpus) {
      if (normalize_hardware_name(m.name) == key) {
        cpu_score = m.score;
        break;
      }
    }
  }

  // The adapter the game named, when exactly one adapter of the machine gives its key.
  const GpuAdapterInfo* selected = nullptr;
  if (snapshot.gpus && session_gpu) {
    int matches = 0;
    for (const GpuAdapterInfo& gpu : *snapshot.gpus) {
      const auto key = normalize_gpu_name(gpu.name);
      // The count goes on after the first match, so two cards of the same name are noticed and
      // neither is chosen.
      if (key && *key == *session_gpu && ++matches == 1) selected = &gpu;
    }
    if (matches != 1) selected = nullptr;
  }

  const std::uint32_t vram = selected ? rounded_gib(selected->vram_gb) : 0;
  const std::uint32_t ram = rounded_gib(snapshot.ram_gb);

  std::optional<std::uint32_t> gpu_score;
  if (selected) {
    for (const Model& m : reference.gpus) {
      // One card name can have rows for several memory sizes: an adapter with 7.9 GiB rounds to 8
      // and matches the 8 GiB row.
      if (m.vram_gb != vram) continue;
      const auto key = normalize_gpu_name(m.name);
      if (key && *key == *session_gpu) {
        gpu_score = m.score;
        break;
      }
    }
  }

  return Hardware{cpu_tier(cpu_score), gpu_tier(gpu_score), vram_bucket(vram), ram_bucket(ram)};
}

std::optional<Hardware> classify_session_hardware(const std::optional<HardwareSnapshot>& inventory,
                                                  const std::optional<std::string>& session_gpu) {
  if (!inventory) return std::nullopt;
  const auto& reference = hardware_reference();
  if (!reference) return std::nullopt;
  return classify_hardware(*reference, *inventory, session_gpu);
}

}  // namespace quillmere::hardware
