// The adapter pass: PCI ids read from instance ids, the RTX flag, renumbered ids.
#include <gtest/gtest.h>

#include "hardware/adapter_pass.hpp"

namespace quillmere::hardware {
namespace {

// complete_adapters changes the vector in place, so the single entry is read back from it after
// the call.
GpuAdapterInfo pass_one(std::string id, std::string name) {
  std::vector<GpuAdapterInfo> gpus{{.id = std::move(id), .name = std::move(name)}};
  complete_adapters(gpus);
  return gpus.front();
}

TEST(AdapterPass, ReadsVendorAndDeviceFromAPciInstanceId) {
  const auto gpu =
      pass_one("PCI\\VEN_10DE&DEV_2684&SUBSYS_889C1043&REV_A1\\4&2C5B0C9B&0&0008", "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(gpu.id, "adapter-0");
  EXPECT_EQ(gpu.name, "NVIDIA GeForce RTX 4090");
  // The four digits after VEN_ and DEV_ are hexadecimal: 10DE is 4318 and 2684 is 9860.
  EXPECT_EQ(gpu.vendor_id, 4318);
  EXPECT_EQ(gpu.device_id, 9860);
  EXPECT_EQ(gpu.nvidia_rtx, true);
  // Neither the instance id nor the name supplies these values, so the pass must leave them unset.
  EXPECT_FALSE(gpu.dx12 || gpu.shader_model || gpu.vram_gb);
}

TEST(AdapterPass, PieceRules) {
  // An empty optional means that no number could be read, which differs from a device id of 0. The
  // ACPI row holds well-formed pieces, yet they count only behind a PCI prefix.
  struct Case {
    const char* id;
    std::optional<std::uint16_t> vendor, device;
  } cases[] = {
      {"PCI\\VEN_0000&DEV_0000", std::nullopt, 0},          // vendor 0 is none, device 0 is a value
      {"pci\\ven_10de&dev_abcd", 0x10DE, 0xABCD},           // either case
      {"PCI\\VEN_10DEX&DEV_+12F", std::nullopt, 0x12F},     // nine characters are no piece; a plus sign reads
      {"PCI\\VEN_GGGG&DEV_1234&VEN_1002", 0x1002, 0x1234},  // a later piece overrides
      {"ACPI\\VEN_10DE&DEV_2684", std::nullopt, std::nullopt},
      {"adapter-3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto gpu = pass_one(c.id, "x");
    EXPECT_EQ(gpu.vendor_id, c.vendor) << c.id;
    EXPECT_EQ(gpu.device_id, c.device) << c.id;
  }
}

TEST(AdapterPass, KeepsTheProbesOwnIdsAndRenumbers) {
  // The first id has no PCI pieces, so the vendor already present must survive. The second vendor
  // exists only in the id text, so it has to be read before renumbering overwrites that id with
  // adapter-1.
  std::vector<GpuAdapterInfo> gpus{{.id = "adapter-7", .name = "A", .vendor_id = 0x1002},
                                   {.id = "PCI\\VEN_8086&DEV_56A0", .name = "B"}};
  complete_adapters(gpus);
  EXPECT_EQ(gpus[0].id, "adapter-0");
  EXPECT_EQ(gpus[0].vendor_id, 0x1002);
  EXPECT_EQ(gpus[0].nvidia_rtx, false);
  EXPECT_EQ(gpus[1].id, "adapter-1");
  EXPECT_EQ(gpus[1].vendor_id, 0x8086);
}

// The answer has three states. Another known vendor gives false whatever the name says, while a
// missing vendor leaves it empty even for an RTX name. For 0x10DE, RTX must stand as a separate
// word in either case: RTX4090 run together stays undecided, as does a name with none of RTX, GTX
// or GT.
TEST(AdapterPass, NvidiaRtxByName) {
  struct Case {
    std::optional<std::uint16_t> vendor;
    const char* name;
    std::optional<bool> rtx;
  } cases[] = {
      {0x10DE, "NVIDIA GeForce GTX 1080", false},
      {0x10DE, "NVIDIA GeForce GT 1030", false},
      {0x10DE, "NVIDIA RTX A4000", true},
      {0x10DE, "nvidia geforce rtx 3060", true},
      {0x10DE, "NVIDIA GeForce RTX4090", std::nullopt},
      {0x10DE, "NVIDIA Quadro P4000", std::nullopt},
      {0x1002, "AMD Radeon RTX", false},
      {0x8086, "Intel Arc A770", false},
      {std::nullopt, "NVIDIA GeForce RTX 4090", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nvidia_rtx(c.vendor, c.name), c.rtx) << c.name;
}

}  // namespace
}  // namespace quillmere::hardware
