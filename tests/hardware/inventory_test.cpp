// The Linux inventory over fixture trees standing in for /proc and /sys, and the probe around it: the strict
// read-back, the adapter pass and the time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "hardware/linux_inventory.hpp"
#include "hardware/probe.hpp"

namespace quillmere::hardware {
namespace {

std::shared_ptr<const platform::hardware::SystemSources> tree(const char* name) {
  return platform::hardware::rooted_sources(std::string(QUILLMERE_FIXTURE_DIR) + "/" + name);
}

TEST(LinuxInventory, DesktopTree) {
  auto s = probe_hardware_blocking(linux_collector(tree("desktop")));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->os, "linux-x64");
  EXPECT_TRUE(s->avx2.has_value());
  EXPECT_TRUE(s->x86_64_v3.has_value());
  EXPECT_FALSE(s->win11);
  EXPECT_EQ(s->cpu_name, "AMD Ryzen 7 9800X3D 8-Core Processor");
  EXPECT_EQ(s->ram_gb, 30.5);  // 32000000 KiB

  ASSERT_TRUE(s->gpus);
  ASSERT_EQ(s->gpus->size(), 2u);  // the host bridge is no display controller
  const auto& nvidia = (*s->gpus)[0];
  EXPECT_EQ(nvidia.id, "adapter-0");
  EXPECT_EQ(nvidia.name, "NVIDIA Corporation AD102 [GeForce RTX 4090]");
  EXPECT_EQ(nvidia.vendor_id, 0x10DE);
  EXPECT_EQ(nvidia.device_id, 0x2684);
  EXPECT_EQ(nvidia.nvidia_rtx, true);
  // Nothing the machine cannot tell without a graphics driver is filled in.
  EXPECT_FALSE(nvidia.dx12 || nvidia.shader_model || nvidia.mesh_shaders || nvidia.dxr || nvidia.wave32 ||
               nvidia.enhanced_barriers || nvidia.resource_binding_tier || nvidia.vram_gb);
  const auto& other = (*s->gpus)[1];
  EXPECT_EQ(other.id, "adapter-1");
  EXPECT_EQ(other.name, "PCI display controller 1A03:2000");  // not in the name list
  EXPECT_EQ(other.vendor_id, 0x1A03);
  EXPECT_EQ(other.nvidia_rtx, false);

  ASSERT_TRUE(s->drives);
  ASSERT_EQ(s->drives->size(), 2u) << write_snapshot(*s);  // no bind copy, stick, loop or pseudo mounts
  const auto& root = (*s->drives)[0];
  EXPECT_EQ(root.id, "/");
  EXPECT_EQ(root.label, "/");
  EXPECT_EQ(root.is_system, true);
  EXPECT_EQ(root.is_ssd, true);
  EXPECT_TRUE(root.free_gb.has_value());
  const auto& home = (*s->drives)[1];
  EXPECT_EQ(home.id, "/home");
  EXPECT_EQ(home.is_system, false);
  EXPECT_EQ(home.is_ssd, false);
}

TEST(LinuxInventory, BareTreeLeavesUnknownsAbsent) {
  const auto s = collect_linux_inventory(*tree("bare"));
  EXPECT_FALSE(s.cpu_name);
  EXPECT_FALSE(s.ram_gb);
  ASSERT_EQ(s.gpus->size(), 1u);
  EXPECT_EQ((*s.gpus)[0].id, "PCI\\VEN_8086&DEV_56A0\\0000:00:02.0");
  ASSERT_EQ(s.drives->size(), 1u);
  EXPECT_EQ((*s.drives)[0].id, "/");
  EXPECT_FALSE((*s.drives)[0].is_ssd);  // two disks back the volume
}

TEST(LinuxInventory, AParavirtualDiskLeavesTheSsdQuestionOpen) {
  const auto s = collect_linux_inventory(*tree("vm"));
  ASSERT_EQ(s.drives->size(), 1u) << write_snapshot(s);
  EXPECT_EQ((*s.drives)[0].id, "/");
  EXPECT_FALSE((*s.drives)[0].is_ssd.has_value());  // its queue says "rotational" whatever backs it
}

TEST(LinuxInventory, MissingTreeStillAnswersASnapshot) {
  auto s = probe_hardware_inventory(linux_collector(tree("no-such-tree")));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(write_snapshot(*s).find(R"("gpus":[],"drives":[])") != std::string::npos, true)
      << write_snapshot(*s);
  EXPECT_FALSE(s->os);  // set only by the blocking probe
}

TEST(HardwareProbe, UnreadableDocumentsFailTheInventory) {
  for (std::string doc : {R"(warning {"cpuName":"x"})", R"({"cpuName":"x"} more)", R"({"ramGb":"8"})", ""}) {
    auto s = probe_hardware_blocking([doc] { return doc; });
    ASSERT_FALSE(s) << doc;
    EXPECT_EQ(s.error(), "hardware-inventory-failed");
  }
  auto thrown = probe_hardware_blocking([]() -> std::string { throw std::runtime_error("io"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "hardware-inventory-failed");
}

TEST(HardwareProbe, RecordedDocumentGoesThroughThePass) {
  auto s = probe_hardware_blocking([] {
    return std::string(
        R"({"win11":true,"os":"windows-x64","avx2":true,"gpus":[{"id":"PCI\\VEN_10DE&DEV_2684&SUBSYS_889C1043)"
        R"(&REV_A1\\4&2C5B0C9B&0&0008","name":"NVIDIA GeForce RTX 4090"}]})");
  });
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->os, "linux-x64");  // the probe's own answers replace the document's
  EXPECT_EQ(s->win11, true);
  EXPECT_EQ(write_snapshot({.gpus = s->gpus}),
            R"({"gpus":[{"id":"adapter-0","name":"NVIDIA GeForce RTX 4090","vendorId":4318,"deviceId":9860,)"
            R"("nvidiaRtx":true}]})");
}

TEST(HardwareProbe, ACollectorThatHangsAnswersAtTheLimit) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, returned = false;
  };
  auto gate = std::make_shared<Gate>();
  auto s = probe_hardware_inventory(
      [gate] {
        std::unique_lock lock(gate->m);
        gate->cv.wait(lock, [&] { return gate->open; });
        gate->returned = true;
        gate->cv.notify_all();
        return std::string("{}");
      },
      std::chrono::milliseconds(200));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "hardware-inventory-failed");
  // Let the abandoned collector finish so the test leaves nothing running.
  std::unique_lock lock(gate->m);
  gate->open = true;
  gate->cv.notify_all();
  gate->cv.wait(lock, [&] { return gate->returned; });
}

}  // namespace
}  // namespace quillmere::hardware
