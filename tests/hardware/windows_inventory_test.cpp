// The Windows inventory: the adapter rules read from recorded DXGI and Direct3D 12 answers, the adapters'
// place in the probe, and the runs of the system's tools with their failure answers.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include <gtest/gtest.h>

#include "hardware/hardware_codes.hpp"
#include "hardware/probe.hpp"
#include "hardware/tool_run.hpp"
#include "hardware/windows_inventory.hpp"

namespace quillmere::hardware {
namespace {

using namespace std::chrono_literals;
using platform::hardware::AdapterAnswers;
using platform::hardware::DeviceCreation;
using platform::hardware::WaveLanes;

// Checks how recorded adapter answers become snapshot entries, which source of adapters wins in
// the probe, and how runs of system tools turn into text or failure. The adapter rules work on
// plain values built by adapter(), which each test then changes. The probe reads the script's
// document first and consults the adapter walk only if that succeeded. The last part, built only
// off Windows, points SystemRoot at a folder of shell scripts and starts them as real processes.
AdapterAnswers adapter(std::uint32_t index, std::string description) {
  AdapterAnswers a;
  a.index = index;
  a.description = std::move(description);
  a.vendor_id = 0x10DE;
  a.device_id = 0x2684;
  return a;
}

TEST(WindowsAdapters, SoftwareAndNonRenderingAdaptersAreLeftOutAndTheRestKeepTheirIndex) {
  std::vector<AdapterAnswers> answers;
  answers.push_back(adapter(0, "  Render only  "));
  answers.back().kernel_adapter_type = 0x1;
  answers.push_back(adapter(1, "Basic Render Driver"));
  answers.back().software = true;
  answers.push_back(adapter(2, "Software device"));
  // 0x5 and 0x41 both contain the 0x1 that the kept "Render only" adapter has, so testing that bit
  // alone would let these two through.
  answers.back().kernel_adapter_type = 0x5;
  answers.push_back(adapter(3, "Indirect display"));
  answers.back().kernel_adapter_type = 0x41;
  answers.push_back(adapter(4, "Render and display"));
  answers.back().kernel_adapter_type = 0x3;
  // The kernel type stays unset here; a missing answer must not remove an adapter.
  answers.push_back(adapter(5, "Kernel did not answer"));
  const auto entries = adapter_entries(answers);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, "adapter-0");
  EXPECT_EQ(entries[0].name, "Render only");
  // The number comes from the recorded index, not from the place in the filtered list: this is the
  // second entry, yet it stays adapter-4.
  EXPECT_EQ(entries[1].id, "adapter-4");
  EXPECT_EQ(entries[2].id, "adapter-5");
}

TEST(WindowsAdapters, DescriptionFieldsFollowTheirRanges) {
  // The answers carry 32-bit ids but the entries hold 16 bits. 0x10000 must become absent, because
  // cutting it to 16 bits would give a false 0.
  struct Case {
    std::uint32_t vendor, device;
    std::uint64_t memory;
    std::optional<std::uint16_t> vendor_id, device_id;
    std::optional<double> vram_gb;
  };
  // Memory is bytes divided by 2^30: 8589934592 gives 8.0 and 1 << 29 gives 0.5. Zero memory and a
  // zero vendor mean unknown, while a zero device id is kept.
  const Case cases[] = {
      {0x10DE, 0x2684, 8589934592ull, 0x10DE, 0x2684, 8.0},
      {0, 0, 0, std::nullopt, 0, std::nullopt},
      {0x10000, 0x10000, 1ull << 29, std::nullopt, std::nullopt, 0.5},
      {0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = adapter(0, "GPU");
    a.vendor_id = c.vendor;
    a.device_id = c.device;
    a.dedicated_video_memory = c.memory;
    const auto entries = adapter_entries({a});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].vendor_id, c.vendor_id) << c.vendor;
    EXPECT_EQ(entries[0].device_id, c.device_id) << c.device;
    EXPECT_EQ(entries[0].vram_gb, c.vram_gb) << c.memory;
  }
}

TEST(WindowsAdapters, FeatureAnswersAreReadOnlyFromACreatedDevice) {
  auto a = adapter(0, "GPU");
  a.device = DeviceCreation::created;
  a.enhanced_barriers = 1;
  a.resource_binding_tier = 3;
  a.wave_lanes = WaveLanes{true, 32, 64};
  // Tier 0 is an answer, so the field becomes false; only a query without an answer leaves it
  // absent.
  a.mesh_shader_tier = 0;
  a.barycentrics = 1;
  a.raytracing_tier = 11;
  // The high four bits are the major number and the low four the minor, so 0x66 reads "6.6".
  a.shader_model = 0x66;
  auto gpu = adapter_entries({a}).at(0);
  EXPECT_EQ(gpu.dx12, true);
  EXPECT_EQ(gpu.enhanced_barriers, true);
  EXPECT_EQ(gpu.resource_binding_tier, 3u);
  EXPECT_EQ(gpu.wave32, true);
  EXPECT_EQ(gpu.mesh_shaders, false);
  EXPECT_EQ(gpu.barycentrics, true);
  EXPECT_EQ(gpu.dxr, true);
  EXPECT_EQ(gpu.shader_model, "6.6");

  // Queries that failed leave their fields absent; a tier out of range is absent too.
  a.enhanced_barriers.reset();
  a.shader_model.reset();
  // Tiers 1 to 3 are the accepted range; 4 here and 0 below fall just outside it.
  a.resource_binding_tier = 4;
  gpu = adapter_entries({a}).at(0);
  EXPECT_FALSE(gpu.enhanced_barriers);
  EXPECT_FALSE(gpu.shader_model);
  EXPECT_FALSE(gpu.resource_binding_tier);
  a.resource_binding_tier = 0;
  EXPECT_FALSE(adapter_entries({a}).at(0).resource_binding_tier);

  // Without a device nothing of the features is known, even what was recorded.
  a.device = DeviceCreation::unsupported;
  gpu = adapter_entries({a}).at(0);
  // Unsupported is a definite no, whereas a failed creation, tried below, proves nothing and
  // leaves dx12 absent.
  EXPECT_EQ(gpu.dx12, false);
  EXPECT_FALSE(gpu.barycentrics);
  EXPECT_FALSE(gpu.wave32);
  a.device = DeviceCreation::failed;
  EXPECT_FALSE(adapter_entries({a}).at(0).dx12);
}

TEST(WindowsAdapters, Wave32AndShaderModelRules) {
  // The answer is whether 32 lies within the lane range: 4..128 holds it, 64..64 and 16..16 do
  // not. A range that makes no sense (24 is no power of two, 0, 256, or a minimum above the
  // maximum) gives no answer, and without wave support the answer is false whatever the range.
  struct Case {
    WaveLanes lanes;
    std::optional<bool> wave32;
  };
  const Case cases[] = {
      {{true, 32, 64}, true},          {{true, 64, 64}, false},        {{true, 4, 128}, true},
      {{true, 16, 16}, false},         {{true, 24, 64}, std::nullopt}, {{true, 0, 64}, std::nullopt},
      {{true, 32, 256}, std::nullopt}, {{true, 64, 32}, std::nullopt}, {{false, 32, 64}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wave32_support(c.lanes), c.wave32) << c.lanes.min << ".." << c.lanes.max;
  EXPECT_EQ(shader_model_text(0x69), "6.9");
  EXPECT_EQ(shader_model_text(0x60), "6.0");
}

// The adapter has no vendorId or deviceId of its own; the ids expected when it is kept can come
// only from the text of its PCI id.
constexpr std::string_view script_document =
    R"({"cpuName":"CPU","gpus":[{"id":"PCI\\VEN_10DE&DEV_2684&SUBSYS_889C1043&REV_A1\\4&2C5B0C9B&0&0008",)"
    R"("name":"NVIDIA GeForce RTX 4090"}],"drives":[]})";

TEST(WindowsAdapters, AListedAdapterReplacesTheScriptsAndAnEmptyOrFailedWalkKeepsThem) {
  const auto collector = [] { return std::string(script_document); };
  GpuAdapterInfo walked;
  walked.id = "adapter-3";
  walked.name = "Walked GPU";
  walked.vendor_id = 0x1002;
  auto replaced = probe_hardware_inventory(
      collector, 10s, [&] { return std::optional<std::vector<GpuAdapterInfo>>(std::vector{walked}); });
  ASSERT_TRUE(replaced);
  ASSERT_EQ(replaced->gpus->size(), 1u);
  EXPECT_EQ(replaced->gpus->at(0).name, "Walked GPU");
  // The probe renumbers the adapters it takes over, so adapter-3 becomes adapter-0, and it fills
  // in nvidia_rtx, which the walk left unset.
  EXPECT_EQ(replaced->gpus->at(0).id, "adapter-0");
  EXPECT_EQ(replaced->gpus->at(0).nvidia_rtx, false);

  // An empty list and no list must act alike, or a walk that found nothing would erase the
  // adapters the script had listed.
  for (const auto& walk : {std::optional<std::vector<GpuAdapterInfo>>(std::vector<GpuAdapterInfo>{}),
                           std::optional<std::vector<GpuAdapterInfo>>()}) {
    auto kept = probe_hardware_inventory(collector, 10s, [&] { return walk; });
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->gpus->size(), 1u);
    EXPECT_EQ(kept->gpus->at(0).vendor_id, 0x10DE);
    EXPECT_EQ(kept->gpus->at(0).device_id, 0x2684);
    EXPECT_EQ(kept->gpus->at(0).nvidia_rtx, true);
  }

  // A failed script fails the whole inventory, and the adapters are never asked.
  bool asked = false;
  auto failed = probe_hardware_inventory([] { return std::string("text {}"); }, 10s,
                                         [&] {
                                           asked = true;
                                           return std::optional<std::vector<GpuAdapterInfo>>();
                                         });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), codes::inventory_failed);
  EXPECT_FALSE(asked);
}

// On Windows this is the machine itself: where Windows PowerShell cannot run a script (the compatibility
// layer has only a stand-in that prints nothing) the inventory answers its failure code; where it can, a
// snapshot of this machine.
TEST(WindowsInventory, TheMachinesInventoryAnswersASnapshotOrTheFailureCode) {
  auto machine = machine_inventory();
  auto snapshot = probe_hardware_blocking(machine.collector, inventory_time_limit, machine.adapters);
#ifdef _WIN32
  const auto powershell = system32_program("WindowsPowerShell/v1.0/powershell.exe");
  // The trial is separate from the inventory, so where scripts do run, a failing inventory fails
  // this test instead of skipping it.
  const auto trial = powershell
                         ? run_tool(*powershell, {"-NoProfile", "-NonInteractive", "-Command", "'ran'"}, 60s)
                         : std::nullopt;
  if (!trial || trial->output.find("ran") == std::string::npos) {
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), codes::inventory_failed);
    GTEST_SKIP()
        << "no Windows PowerShell that runs scripts: the machine's inventory answered its failure code";
  }
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->os, "windows-x64");
  EXPECT_TRUE(snapshot->drives);
#else
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->os, "linux-x64");
#endif
}

#ifndef _WIN32
// Stand-ins for the system's tools in a folder named by SystemRoot, so the runs and their failures are
// seen end to end: started in a job, read to their end, their exit codes and the time limit.
class SystemToolsTest : public ::testing::Test {
 protected:
  // The random suffix keeps parallel runs out of each other's folders. The old value is copied
  // into a string before setenv, which may invalidate the pointer getenv returned.
  SystemToolsTest() {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("quillmere-tools-" + std::to_string(seed()));
    std::filesystem::create_directories(root_ / "System32" / "WindowsPowerShell" / "v1.0");
    if (const char* old = std::getenv("SystemRoot")) saved_ = old;
    ::setenv("SystemRoot", root_.c_str(), 1);
  }
  // The environment belongs to the whole process, so later tests would see a leftover value. A
  // variable that was not set before is removed again rather than set to something.
  ~SystemToolsTest() override {
    if (saved_)
      ::setenv("SystemRoot", saved_->c_str(), 1);
    else
      ::unsetenv("SystemRoot");
    std::error_code ec;
    // The overload taking an error code does not throw on a failed removal, which would end the
    // program from inside a destructor.
    std::filesystem::remove_all(root_, ec);
  }
  void tool(const std::string& relative, const std::string& body) {
    const auto path = root_ / "System32" / relative;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::filesystem::path root_;
  // Empty when SystemRoot was not set before the test.
  std::optional<std::string> saved_;
};

TEST_F(SystemToolsTest, TheInventoryScriptsOutputIsTheDocumentAndItsFailuresAreTheFailureCode) {
  const std::string powershell = "WindowsPowerShell/v1.0/powershell.exe";
  // The failure code, or "read" when the document read as a snapshot.
  const auto probe = [] {
    // The tool's limit of 20 s is shorter than the probe's 30 s, so a slow tool is ended by its
    // own limit before the probe gives up on the collector.
    auto snapshot = probe_hardware_inventory([] { return windows_inventory_document(20s); }, 30s);
    return snapshot ? std::string("read") : snapshot.error();
  };
  // Missing: it cannot start.
  EXPECT_EQ(probe(), codes::inventory_failed);

  tool(powershell,
       "[ \"$1 $2 $3 $4\" = '-NoLogo -NoProfile -NonInteractive -Command' ] || exit 3\n"
       "echo 'to the error' >&2\n"
       "printf '%s\\n' '{\"cpuName\":\"Quillmere CPU\",\"gpus\":[],\"drives\":[]}'");
  auto read = probe_hardware_inventory([] { return windows_inventory_document(20s); }, 30s);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->cpu_name, "Quillmere CPU");

  // The output alone would read as a snapshot, so this failure can come only from the exit code.
  tool(powershell, "echo '{}'; exit 1");
  EXPECT_EQ(probe(), codes::inventory_failed);
  // The reverse case: the exit code is 0, but the warning ahead of the object spoils the document.
  tool(powershell, "echo 'WARNING: x'; echo '{}'");
  EXPECT_EQ(probe(), codes::inventory_failed);

  // A script that hangs is ended at the limit, with what it started.
  tool(powershell, "sleep 600 & echo $! > " + (root_ / "pid").string() + "\nwait");
  // The script started a background sleep and wrote that child's process id to a file, so the
  // child can be checked on after the script itself is gone.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(windows_inventory_document(300ms).empty());
  // A loose bound that a slow machine still meets, yet far below the 600 s the sleep would take to
  // end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  int pid = 0;
  std::ifstream(root_ / "pid") >> pid;
  // An id of 0 would make kill address the test's own process group, so the test must stop here if
  // no id was read.
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child stays visible
  // until it is reaped, so the check is repeated for up to 20 s.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0) << "the tool's own child outlived the limit";
}

TEST_F(SystemToolsTest, TheVersionIsTheFirstDottedRunOfVersAnswer) {
  // No cmd.exe has been written yet, so the tool cannot start and there is no version.
  EXPECT_FALSE(windows_version_text());
  tool(
      "cmd.exe",
      "[ \"$*\" = '/D /C ver' ] || exit 2\nprintf '\\r\\nMicrosoft Windows [Version 10.0.26100.4652]\\r\\n'");
  EXPECT_EQ(windows_version_text(), "10.0.26100.4652");
  // The text holds a valid version, but a failed exit code makes the whole answer void.
  tool("cmd.exe", "echo 'Version 10.0.1'; exit 1");
  EXPECT_FALSE(windows_version_text());
  ::unsetenv("SystemRoot");
  // The script is still on disk, but without SystemRoot there is no folder to look for it in. The
  // fixture restores the variable afterwards.
  EXPECT_FALSE(windows_version_text());
}
#endif

}  // namespace
}  // namespace quillmere::hardware
