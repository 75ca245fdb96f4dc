// The graphics adapters of the system's display interface (DXGI on Windows) and what a Direct3D 12 device on
// each answers, as the raw values the hardware rules read. The libraries are loaded when asked for, so a
// machine without them still starts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quillmere::platform::hardware {

enum class DeviceCreation : std::uint8_t {
  created,      // a device of feature level 11_0 exists; the feature answers below are read from it
  unsupported,  // the adapter cannot make one (DXGI_ERROR_UNSUPPORTED)
  failed,       // any other failure: nothing is known
};

struct WaveLanes {
  bool wave_ops = false;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

// One hardware adapter in enumeration order. A feature query that failed is none.
struct AdapterAnswers {
  std::uint32_t index = 0;
  std::string description;  // UTF-8, up to its first NUL; unpaired surrogates became U+FFFD
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint64_t dedicated_video_memory = 0;
  bool software = false;                             // DXGI_ADAPTER_FLAG_SOFTWARE
  std::optional<std::uint32_t> kernel_adapter_type;  // the kernel's adapter-type bits, when it answered
  DeviceCreation device = DeviceCreation::failed;
  std::optional<std::uint32_t> enhanced_barriers;      // OPTIONS12.EnhancedBarriersSupported
  std::optional<std::uint32_t> resource_binding_tier;  // OPTIONS.ResourceBindingTier
  std::optional<WaveLanes> wave_lanes;                 // OPTIONS1
  std::optional<std::uint32_t> mesh_shader_tier;       // OPTIONS7.MeshShaderTier
  std::optional<std::uint32_t> barycentrics;           // OPTIONS3.BarycentricsSupported
  std::optional<std::uint32_t> raytracing_tier;        // OPTIONS5.RaytracingTier
  // HighestShaderModel as the first accepted query (from 6.9 down to 6.0) wrote it back.
  std::optional<std::uint32_t> shader_model;
};

// Every adapter the interface lists (software ones included, flagged), or an error when there is no
// interface, the walk fails or an adapter's description cannot be read.
[[nodiscard]] std::expected<std::vector<AdapterAnswers>, std::error_code> read_display_adapters();

}  // namespace quillmere::platform::hardware
