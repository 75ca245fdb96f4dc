// managed_interrupt_download through the headless runner, as the page calls it.
#include <gtest/gtest.h>

#include "bridge_process.hpp"

namespace quillmere::managed {
namespace {

TEST(InterruptDownloadCommand, AnswersThroughTheBridge) {
  testing::BridgeProcess bridge;
  // No transfer runs in a fresh process: nothing to interrupt any more.
  auto reply = bridge.call("managed_interrupt_download", R"({"jobId":"job-1","action":"pause"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "transfer-finished");

  reply = bridge.call("managed_interrupt_download", R"({"jobId":"job-1","action":"cancel"})");
  EXPECT_EQ(reply.error(), "transfer-finished");

  reply = bridge.call("managed_interrupt_download", R"({"jobId":"job-1","action":"stop"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error().find("unknown variant `stop`, expected `pause` or `cancel`"), std::string::npos)
      << reply.error();

  reply = bridge.call("managed_interrupt_download", R"({"action":"pause"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error().find("jobId"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace quillmere::managed
