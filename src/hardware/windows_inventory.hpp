// The machine's inventory on Windows: the Windows PowerShell script that reads the CIM classes (computer
// system, operating system, processor, PCI display controllers, fixed disks and their media types), the walk
// over the DXGI hardware adapters with their Direct3D 12 answers, and the version text of `cmd /c ver`.
// The rules here read the answers only, so they run (and are tested) on every system.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/snapshot.hpp"
#include "platform/hardware/display_adapters.hpp"

namespace quillmere::hardware {

inline constexpr std::chrono::milliseconds version_time_limit{10'000};

// The script given to PowerShell's -Command as one argument.
[[nodiscard]] std::string_view inventory_script();

// A program inside the System32 folder of the folder named by "SystemRoot", the relative path appended as
// it stands; none when the variable is not set.
[[nodiscard]] std::optional<std::filesystem::path> system32_program(std::string_view relative);

// The document of the inventory script within `limit`, or empty (which no reader takes) when there is no
// "SystemRoot", PowerShell cannot start, runs past the limit or exits with a code other than 0.
[[nodiscard]] std::string windows_inventory_document(std::chrono::milliseconds limit);

// The adapter entries from the DXGI walk, software and non-rendering adapters left out, ids "adapter-" and
// the enumeration index (the adapter pass renumbers them).
[[nodiscard]] std::vector<GpuAdapterInfo> adapter_entries(
    const std::vector<platform::hardware::AdapterAnswers>& answers);

// The three-state rules of the feature answers.
[[nodiscard]] std::optional<bool> wave32_support(const platform::hardware::WaveLanes& lanes);
[[nodiscard]] std::string shader_model_text(std::uint32_t highest);

// The adapters of this machine's DXGI walk; none when the walk fails.
[[nodiscard]] std::optional<std::vector<GpuAdapterInfo>> windows_display_adapters();

// The version number in the output of `cmd /D /C ver` (10 s at most); none when there is none.
[[nodiscard]] std::optional<std::string> windows_version_text();

}  // namespace quillmere::hardware
