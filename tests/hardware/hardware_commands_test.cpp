// The two commands through the headless runner, on this machine.
#include <gtest/gtest.h>

#include "bridge_process.hpp"

namespace quillmere::hardware {
namespace {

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

TEST(HardwareCommands, GetSystemInfo) {
  testing::BridgeProcess bridge;
  const auto reply = bridge.call("get_system_info");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_TRUE(reply.text.starts_with(R"({"platform":"Linux","version":)")) << reply.text;
  EXPECT_TRUE(reply.text.ends_with(R"(,"arch":"x64"})")) << reply.text;
  const json::Value* version = reply.value.find("version");
  ASSERT_NE(version, nullptr);
  if (!version->is_null()) {
    EXPECT_NE(version->as_string().find('.'), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmere::hardware
