/*
 * Gathers facts about a Windows machine from child processes and from the answers of the DXGI
 * walk. The process path resolves an executable under System32, runs it with a time limit and
 * takes its output only after exit code 0. The adapter path filters the answers and converts the
 * rest into entries, keeping an unknown answer distinct from a definite no. No state is kept
 * between calls.
 */
#include "hardware/windows_inventory.hpp"

#include <bit>
#include <cstdlib>

#include "hardware/system_info.hpp"
#include "hardware/tool_run.hpp"
#include "text/white_space.hpp"

namespace quillmere::hardware {

namespace {

// Every cmdlet that fails yields nothing; the output is one line of UTF-8 JSON without a byte-order mark.
constexpr std::string_view script = R"ps(
$ErrorActionPreference = 'SilentlyContinue'
[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)
$system = Get-CimInstance -ClassName Win32_ComputerSystem
$os = Get-CimInstance -ClassName Win32_OperatingSystem
$cpu = Get-CimInstance -ClassName Win32_Processor | Select-Object -First 1
if (-not $system -and -not $os -and -not $cpu) { exit 1 }
$result = @{}
if ($cpu.Name) { $result.cpuName = $cpu.Name.Trim() }
if ($system.TotalPhysicalMemory) {
  $result.ramGb = [Math]::Round(([double]$system.TotalPhysicalMemory / 1GB), 1)
}
if ($os.BuildNumber -and $os.ProductType) {
  $result.win11 = ([int]$os.ProductType -eq 1) -and ([int]$os.BuildNumber -ge 22000)
}
$result.gpus = @(Get-CimInstance -ClassName Win32_VideoController |
  Where-Object { $_.PNPDeviceID -like 'PCI\*' } |
  ForEach-Object { @{ id = $_.PNPDeviceID; name = $_.Name } })
$media = @{}
Get-PhysicalDisk | Group-Object UniqueId | ForEach-Object {
  if ($_.Count -eq 1 -and $_.Name) { $media[$_.Name] = [string]$_.Group[0].MediaType }
}
$result.drives = @(Get-CimInstance -ClassName Win32_LogicalDisk -Filter 'DriveType=3' | ForEach-Object {
  $drive = @{ id = $_.DeviceID; label = $_.DeviceID }
  if ($os.SystemDrive) { $drive.isSystem = ($_.DeviceID -eq $os.SystemDrive) }
  if ($null -ne $_.FreeSpace) { $drive.freeGb = [double]$_.FreeSpace / 1GB }
  $disks = @(Get-Partition -DriveLetter $_.DeviceID[0] | Get-Disk)
  if ($disks.Count -eq 1 -and $disks[0].UniqueId -and $media.ContainsKey($disks[0].UniqueId)) {
    switch ($media[$disks[0].UniqueId]) {
      'SSD' { $drive.isSsd = $true }
      'HDD' { $drive.isSsd = $false }
    }
  }
  $drive
})
$result | ConvertTo-Json -Depth 4 -Compress
)ps";

}  // namespace

std::string_view inventory_script() {
  return script;
}

std::optional<std::filesystem::path> system32_program(std::string_view relative) {
  const char* root = std::getenv("SystemRoot");
  if (root == nullptr) return std::nullopt;
  return std::filesystem::path(root) / "System32" / std::filesystem::path(relative);
}

std::string windows_inventory_document(std::chrono::milliseconds limit) {
  const auto powershell = system32_program("WindowsPowerShell/v1.0/powershell.exe");
  if (!powershell) return {};
  // -NoProfile keeps profile scripts from running, whose output would mix with the JSON on
  // standard output.
  auto run = run_tool(*powershell,
                      {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(script)}, limit);
  // A code other than 0 includes the script's own `exit 1`, given when computer system, operating
  // system and processor all yield nothing.
  if (!run || run->exit_code != 0) return {};
  return std::move(run->output);
}

std::optional<bool> wave32_support(const platform::hardware::WaveLanes& lanes) {
  if (!lanes.wave_ops) return false;
  const std::uint32_t min = lanes.min, max = lanes.max;
  // A range counts only when both ends are powers of two within 4 to 128; otherwise the answer is
  // unknown rather than false. Lanes 4 to 32 then give true, 64 to 64 false, and 0 to 0 none.
  if (min < 4 || min > max || max > 128 || !std::has_single_bit(min) || !std::has_single_bit(max))
    return std::nullopt;
  return min <= 32 && 32 <= max;
}

// The major number sits in bits 4 to 7 and the minor in bits 0 to 3: 0x66 becomes "6.6" and 0x6A
// becomes "6.10". Higher bits are ignored.
std::string shader_model_text(std::uint32_t highest) {
  return std::to_string((highest >> 4) & 0xF) + "." + std::to_string(highest & 0xF);
}

std::vector<GpuAdapterInfo> adapter_entries(const std::vector<platform::hardware::AdapterAnswers>& answers) {
  using platform::hardware::DeviceCreation;
  std::vector<GpuAdapterInfo> out;
  for (const auto& a : answers) {
    // An adapter without a kernel type passes the mask test below. With one, 0x3 masks to 0x1 and
    // stays, while 0x5 masks to 0x5 and is left out.
    if (a.software) continue;
    // Only an adapter that renders, and is neither a software device nor an indirect display, counts.
    if (a.kernel_adapter_type && (*a.kernel_adapter_type & 0x45u) != 0x1u) continue;
    GpuAdapterInfo gpu;
    gpu.id = "adapter-" + std::to_string(a.index);
    gpu.name = std::string(text::trim_white_space(a.description));
    // The bounds come before the casts, which would cut a larger value to its low 16 bits. A
    // vendor of 0 stays unset, whereas a device of 0 is accepted.
    if (a.vendor_id >= 1 && a.vendor_id <= 0xFFFF) gpu.vendor_id = static_cast<std::uint16_t>(a.vendor_id);
    if (a.device_id <= 0xFFFF) gpu.device_id = static_cast<std::uint16_t>(a.device_id);
    if (a.dedicated_video_memory != 0)
      gpu.vram_gb = static_cast<double>(a.dedicated_video_memory) / 1073741824.0;
    // Other outcomes of device creation leave `dx12` unset, and the feature answers are read only
    // when a device was created.
    if (a.device == DeviceCreation::unsupported) gpu.dx12 = false;
    if (a.device == DeviceCreation::created) {
      gpu.dx12 = true;
      if (a.enhanced_barriers) gpu.enhanced_barriers = *a.enhanced_barriers != 0;
      if (a.resource_binding_tier && *a.resource_binding_tier >= 1 && *a.resource_binding_tier <= 3)
        gpu.resource_binding_tier = *a.resource_binding_tier;
      if (a.wave_lanes) gpu.wave32 = wave32_support(*a.wave_lanes);
      if (a.mesh_shader_tier) gpu.mesh_shaders = *a.mesh_shader_tier != 0;
      if (a.barycentrics) gpu.barycentrics = *a.barycentrics != 0;
      if (a.raytracing_tier) gpu.dxr = *a.raytracing_tier != 0;
      if (a.shader_model) gpu.shader_model = shader_model_text(*a.shader_model);
    }
    out.push_back(std::move(gpu));
  }
  return out;
}

std::optional<std::vector<GpuAdapterInfo>> windows_display_adapters() {
  auto answers = platform::hardware::read_display_adapters();
  if (!answers) return std::nullopt;
  return adapter_entries(*answers);
}

std::optional<std::string> windows_version_text() {
  const auto cmd = system32_program("cmd.exe");
  if (!cmd) return std::nullopt;
  // `ver` is built into cmd, hence /C; /D skips AutoRun commands, whose output could come before
  // the version.
  auto run = run_tool(*cmd, {"/D", "/C", "ver"}, version_time_limit);
  if (!run || run->exit_code != 0) return std::nullopt;
  // Invalid bytes can never be part of a run of digits and full stops, so the raw bytes answer the same as
  // their decoded text.
  return version_from_text(run->output);
}

}  // namespace quillmere::hardware
