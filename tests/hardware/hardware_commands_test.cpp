// The two commands through the headless runner, on this machine.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "bridge_process.hpp"
#include "hardware/tool_run.hpp"
#include "hardware/windows_inventory.hpp"

namespace quillmere::hardware {
namespace {

#ifdef _WIN32
// On Windows the snapshot comes from Windows PowerShell; where it cannot run a script (the compatibility
// layer has only a stand-in) the check answers its failure code, and the rules are covered by recorded
// answers.
TEST(HardwareCommands, ProbeHardwareAnswersThisMachinesSnapshotOrItsFailureCode) {
  testing::BridgeProcess bridge;
  const auto reply = bridge.call("probe_hardware");
  const auto powershell = system32_program("WindowsPowerShell/v1.0/powershell.exe");
  const auto trial = powershell
                         ? run_tool(*powershell, {"-NoProfile", "-NonInteractive", "-Command", "'ran'"},
                                    std::chrono::seconds(60))
                         : std::nullopt;
  if (!trial || trial->output.find("ran") == std::string::npos) {
    ASSERT_FALSE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, R"("hardware-inventory-failed")");
    GTEST_SKIP() << "no Windows PowerShell that runs scripts: the check answered its failure code";
  }
  ASSERT_TRUE(reply.ok) << reply.text;
  const json::Value& v = reply.value;
  ASSERT_TRUE(v.is_object());
  ASSERT_NE(v.find("os"), nullptr);
  EXPECT_EQ(v.find("os")->as_string(), "windows-x64");
  ASSERT_NE(v.find("gpus"), nullptr);
  ASSERT_NE(v.find("drives"), nullptr);
  for (const json::Value& d : v.find("drives")->as_array()) {
    ASSERT_NE(d.find("id"), nullptr);
    EXPECT_EQ(d.find("id")->as_string().size(), 2u);
  }
}
#else
TEST(HardwareCommands, ProbeHardwareAnswersThisMachinesSnapshot) {
  testing::BridgeProcess bridge;
  const auto reply = bridge.call("probe_hardware");
  ASSERT_TRUE(reply.ok) << reply.text;
  const json::Value& v = reply.value;
  ASSERT_TRUE(v.is_object());
  ASSERT_NE(v.find("os"), nullptr);
  EXPECT_EQ(v.find("os")->as_string(), "linux-x64");
  ASSERT_NE(v.find("avx2"), nullptr);
  EXPECT_TRUE(v.find("avx2")->is_bool());
  ASSERT_NE(v.find("x86_64V3"), nullptr);
  EXPECT_EQ(v.find("win11"), nullptr);  // not a question this machine answers
  ASSERT_NE(v.find("gpus"), nullptr);
  EXPECT_TRUE(v.find("gpus")->is_array());
  ASSERT_NE(v.find("drives"), nullptr);
  ASSERT_NE(v.find("ramGb"), nullptr);
  EXPECT_GT(v.find("ramGb")->as_number(), 0.0);
  // The system drive is among the drives when "/" is a local block device.
  for (const json::Value& d : v.find("drives")->as_array()) {
    ASSERT_NE(d.find("id"), nullptr);
    ASSERT_NE(d.find("label"), nullptr);
    EXPECT_EQ(d.find("isSystem")->as_bool(), d.find("id")->as_string() == "/");
  }
}
#endif

TEST(HardwareCommands, GetSystemInfo) {
  testing::BridgeProcess bridge;
  const auto reply = bridge.call("get_system_info");
  ASSERT_TRUE(reply.ok) << reply.text;
#ifdef _WIN32
  EXPECT_TRUE(reply.text.starts_with(R"({"platform":"Windows","version":)")) << reply.text;
#else
  EXPECT_TRUE(reply.text.starts_with(R"({"platform":"Linux","version":)")) << reply.text;
#endif
  EXPECT_TRUE(reply.text.ends_with(R"(,"arch":"x64"})")) << reply.text;
  const json::Value* version = reply.value.find("version");
  ASSERT_NE(version, nullptr);
  if (!version->is_null()) {
    EXPECT_NE(version->as_string().find('.'), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmere::hardware
