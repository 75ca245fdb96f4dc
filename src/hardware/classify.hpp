// The coarse hardware classes a run report carries instead of the raw snapshot: CPU and GPU tiers from the
// score reference, and memory buckets from rounded gibibytes.
#pragma once

#include <optional>
#include <string>

#include "hardware/reference.hpp"
#include "hardware/snapshot.hpp"
#include "json/schema.hpp"

namespace quillmere::hardware {

struct Hardware {
  std::string cpu_tier;
  std::string gpu_tier;
  std::string vram_bucket;
  std::string ram_bucket;
  bool operator==(const Hardware&) const = default;
};

// None when the session has no snapshot or the reference cannot be read (the report then has no block).
// `session_gpu` is the GPU name the game's log gave, in `gpu_name_from_line` form.
[[nodiscard]] std::optional<Hardware> classify_session_hardware(
    const std::optional<HardwareSnapshot>& inventory, const std::optional<std::string>& session_gpu);

// The same against a given reference.
[[nodiscard]] Hardware classify_hardware(const Reference& reference, const HardwareSnapshot& snapshot,
                                         const std::optional<std::string>& session_gpu);

[[nodiscard]] std::string cpu_tier(std::optional<std::uint32_t> score);
[[nodiscard]] std::string gpu_tier(std::optional<std::uint32_t> score);
[[nodiscard]] std::string vram_bucket(std::uint32_t gib);
[[nodiscard]] std::string ram_bucket(std::uint32_t gib);
// Rounded to the nearest integer, halves away from zero, negative as 0, capped at the u32 range.
[[nodiscard]] std::uint32_t rounded_gib(std::optional<double> value);

}  // namespace quillmere::hardware

namespace quillmere::json {

template <>
struct Schema<hardware::Hardware> {
  using T = hardware::Hardware;
  static constexpr auto value =
      record<T>("Hardware", Positional{4, 4}, Unknown::skip, field<&T::cpu_tier>("cpuTier"),
                field<&T::gpu_tier>("gpuTier"), field<&T::vram_bucket>("vramBucket"),
                field<&T::ram_bucket>("ramBucket"));
};

}  // namespace quillmere::json
