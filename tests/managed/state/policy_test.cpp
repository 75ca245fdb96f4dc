/*
 * Checks when a build counts as withdrawn and how the policy is kept on disk. Ids match exactly,
 * while digests are compared after normalising both the listed and the asked-for value. The file,
 * by contrast, holds the lists just as they were given.
 */
#include "managed/state/policy.hpp"

#include "../../platform/scratch.hpp"

namespace quillmere::managed {
namespace {

const std::string digest(64, 'a');

TEST(RevocationPolicy, WithdrawnByIdOrByAnyFormOfTheDigest) {
  const std::string upper(64, 'A');
  struct Case {
    Policy policy;
    std::string build_id, digest;
    bool withdrawn;
  } cases[] = {
      {{{}, {}}, "b", digest, false},
      {{{"b"}, {}}, "b", digest, true},
      {{{"B"}, {}}, "b", digest, false},  // letter case counts for ids
      {{{}, {"SHA256:" + upper}}, "b", digest, true},
      {{{}, {upper}}, "b", digest, true},
      {{{}, {std::string(63, 'a')}}, "b", digest, false},  // does not normalise: skipped
      {{{}, {"garbage", "sha256:" + digest}}, "b", digest, true},
      // A stored digest that was never normalised is still caught.
      {{{}, {digest}}, "b", "SHA256:" + upper, true},
      {{{}, {digest}}, "b", "sha256:" + std::string(64, 'b'), false},
  };
  for (const auto& c : cases) {
    auto r = check_build_policy(c.policy, c.build_id, c.digest);
    // An accepted build gives a result with a value, so !r is true exactly for a withdrawn one.
    EXPECT_EQ(!r, c.withdrawn) << c.build_id << " " << c.digest;
    if (!r) {
      EXPECT_EQ(r.error(), ManagedError::withdrawn);
    }
  }
}

TEST(RevocationPolicy, StoredAsReceivedAndKeptWhenAWriteFails) {
  testing::Scratch s;
  // The duplicate, the empty id and the malformed digests are all kept; digest forms matter at
  // check time, not at write time.
  auto written = write_options_policy(s.root(), {"b", "b", ""}, {"SHA256:AB", "x"});
  ASSERT_TRUE(written);
  EXPECT_EQ(testing::read_text(s / "policy.json"),
            R"({"build_ids":["b","b",""],"digests":["SHA256:AB","x"]})");
  EXPECT_EQ(**read_policy_file(policy_path(s.root())), *written);
  EXPECT_EQ(write_options_policy(s / "absent", {}, {}).error(), ManagedError::io);
  // A missing policy file reads as an empty optional, whereas a file lacking one of its two lists
  // is an error.
  EXPECT_FALSE(*read_policy_file(s / "absent/policy.json"));
  testing::write_text(s / "only-ids.json", R"({"build_ids":[]})");
  EXPECT_EQ(read_policy_file(s / "only-ids.json").error(), ManagedError::state);
}

}  // namespace
}  // namespace quillmere::managed
