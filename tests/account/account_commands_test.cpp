// The account commands through the headless runner, as the page calls them.
#include <gtest/gtest.h>

#include "bridge_process.hpp"

namespace quillmere::account {
namespace {

TEST(AccountCommands, CancelWithoutASignInAnswersFalse) {
  testing::BridgeProcess bridge;
  auto reply = bridge.call("account_cancel_login");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_TRUE(reply.value.is_bool());
  EXPECT_FALSE(reply.value.as_bool());
  // Arguments the command does not take are not its concern; a repeated call changes nothing.
  reply = bridge.call("account_cancel_login", R"({"extra":1})");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_FALSE(reply.value.as_bool());
}

}  // namespace
}  // namespace quillmere::account
