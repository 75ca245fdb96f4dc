// What the machine is: the hardware snapshot, its graphics adapters and its fixed drives. One JSON form
// serves both the collector's document (read strictly) and the answer of the hardware check (written
// compactly). An absent field means "not determined"; false means "determined and not there".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace quillmere::hardware {

// One graphics adapter. Only id and name are plain fields; the others are optional, so a
// capability that could not be determined stays apart from one the adapter lacks.
struct GpuAdapterInfo {
  // On Linux this is a PCI instance id from which the adapter pass reads vendor and device, so its
  // form matters as well as its being distinct.
  std::string id;
  std::string name;
  // PCI ids are 16 bits wide, which sets the type of this field and the next.
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> device_id;
  std::optional<bool> dx12;
  std::optional<std::string> shader_model;
  std::optional<bool> mesh_shaders;
  std::optional<bool> barycentrics;
  std::optional<bool> dxr;
  std::optional<bool> enhanced_barriers;
  std::optional<std::uint32_t> resource_binding_tier;
  std::optional<bool> wave32;
  std::optional<bool> nvidia_rtx;
  std::optional<double> vram_gb;
  // Compares every field, and an absent value differs from false.
  bool operator==(const GpuAdapterInfo&) const = default;
};

// One local drive. An absent is_ssd means the kind of disk was not determined, not that it is a
// hard disk.
struct DriveInfo {
  std::string id;
  std::string label;
  std::optional<double> free_gb;
  std::optional<bool> is_ssd;
  std::optional<bool> is_system;
  bool operator==(const DriveInfo&) const = default;
};

// Filled in stages: read_snapshot supplies what the document holds, probe_hardware_inventory then
// sets x86_64_v3 and may replace gpus, and probe_hardware_blocking sets os and avx2 last. Those
// assignments overwrite whatever the document carried in the same fields.
struct HardwareSnapshot {
  std::optional<std::string> os;
  std::optional<bool> win11;
  std::optional<std::string> cpu_name;
  std::optional<bool> avx2;
  std::optional<bool> x86_64_v3;
  std::optional<double> ram_gb;
  // Absent means the list was not determined, while an empty list means no adapters were found.
  // The probe runs the adapter pass only when a list is present.
  std::optional<std::vector<GpuAdapterInfo>> gpus;
  std::optional<std::vector<DriveInfo>> drives;
  bool operator==(const HardwareSnapshot&) const = default;
};

// Reads a whole inventory document: one object (or the array form) and nothing but JSON white space after it.
[[nodiscard]] json::Result<HardwareSnapshot> read_snapshot(std::string_view text);
// The compact form, absent fields left out.
[[nodiscard]] std::string write_snapshot(const HardwareSnapshot& snapshot);

}  // namespace quillmere::hardware

namespace quillmere::json {

template <>
struct Schema<hardware::GpuAdapterInfo> {
  using T = hardware::GpuAdapterInfo;
  // Field order is part of the format, because the array form takes values by position. Both
  // Positional numbers equal the fourteen fields listed, so a new field has to be counted there
  // too.
  static constexpr auto value = record<T>(
      "GpuAdapterInfo", Positional{14, 14}, Unknown::skip, field<&T::id>("id"), field<&T::name>("name"),
      field<&T::vendor_id>("vendorId", Read::optional, Write::omit_if_absent),
      field<&T::device_id>("deviceId", Read::optional, Write::omit_if_absent),
      field<&T::dx12>("dx12", Read::optional, Write::omit_if_absent),
      field<&T::shader_model>("shaderModel", Read::optional, Write::omit_if_absent),
      field<&T::mesh_shaders>("meshShaders", Read::optional, Write::omit_if_absent),
      field<&T::barycentrics>("barycentrics", Read::optional, Write::omit_if_absent),
      field<&T::dxr>("dxr", Read::optional, Write::omit_if_absent),
      field<&T::enhanced_barriers>("enhancedBarriers", Read::optional, Write::omit_if_absent),
      field<&T::resource_binding_tier>("resourceBindingTier", Read::optional, Write::omit_if_absent),
      field<&T::wave32>("wave32", Read::optional, Write::omit_if_absent),
      field<&T::nvidia_rtx>("nvidiaRtx", Read::optional, Write::omit_if_absent),
      field<&T::vram_gb>("vramGb", Read::optional, Write::omit_if_absent));
};

template <>
struct Schema<hardware::DriveInfo> {
  using T = hardware::DriveInfo;
  // Absent optionals are left out, not written as null: a drive with nothing else determined is
  // written with its id and label alone.
  static constexpr auto value =
      record<T>("DriveInfo", Positional{5, 5}, Unknown::skip, field<&T::id>("id"), field<&T::label>("label"),
                field<&T::free_gb>("freeGb", Read::optional, Write::omit_if_absent),
                field<&T::is_ssd>("isSsd", Read::optional, Write::omit_if_absent),
                field<&T::is_system>("isSystem", Read::optional, Write::omit_if_absent));
};

template <>
struct Schema<hardware::HardwareSnapshot> {
  using T = hardware::HardwareSnapshot;
  // The lists under gpus and drives are made of records described by the two schemas above.
  static constexpr auto value =
      record<T>("HardwareSnapshot", Positional{8, 8}, Unknown::skip,
                field<&T::os>("os", Read::optional, Write::omit_if_absent),
                field<&T::win11>("win11", Read::optional, Write::omit_if_absent),
                field<&T::cpu_name>("cpuName", Read::optional, Write::omit_if_absent),
                field<&T::avx2>("avx2", Read::optional, Write::omit_if_absent),
                field<&T::x86_64_v3>("x86_64V3", Read::optional, Write::omit_if_absent),
                field<&T::ram_gb>("ramGb", Read::optional, Write::omit_if_absent),
                field<&T::gpus>("gpus", Read::optional, Write::omit_if_absent),
                field<&T::drives>("drives", Read::optional, Write::omit_if_absent));
};

}  // namespace quillmere::json
