// The instruction-set level from recorded CPUID answers.
#include <gtest/gtest.h>

#include "hardware/cpu_level.hpp"

namespace quillmere::hardware {
namespace {

using platform::hardware::CpuidAnswers;

// A processor with every x86-64-v3 feature and an operating system that saves the AVX state.
CpuidAnswers v3() {
  CpuidAnswers a;
  a.highest_extended_leaf = 0x80000008u;
  a.extended1_ecx = (1u << 0) | (1u << 5);
  a.leaf1_ecx = (1u << 9) | (1u << 12) | (1u << 19) | (1u << 20) | (1u << 22) | (1u << 23) | (1u << 27) |
                (1u << 28) | (1u << 29);
  a.leaf7_ebx = (1u << 3) | (1u << 5) | (1u << 8);
  a.os_saves_avx_state = true;
  return a;
}

// Each round starts from a complete v3() and clears a single bit, so a failure points to the one
// feature named in the message.
TEST(CpuLevel, EveryFeatureIsNeeded) {
  EXPECT_TRUE(meets_x86_64_v3(v3()));
  EXPECT_TRUE(has_avx2(v3()));
  for (int b : {9, 12, 19, 20, 22, 23, 28, 29}) {
    auto a = v3();
    a.leaf1_ecx &= ~(1u << b);
    EXPECT_FALSE(meets_x86_64_v3(a)) << "leaf 1 bit " << b;
  }
  for (int b : {3, 5, 8}) {
    auto a = v3();
    a.leaf7_ebx &= ~(1u << b);
    EXPECT_FALSE(meets_x86_64_v3(a)) << "leaf 7 bit " << b;
  }
  for (int b : {0, 5}) {
    auto a = v3();
    a.extended1_ecx &= ~(1u << b);
    EXPECT_FALSE(meets_x86_64_v3(a)) << "extended bit " << b;
  }
  auto no_leaf = v3();
  // The highest extended leaf is now below 0x80000001, so that leaf does not exist on this
  // processor. Its bits are still set in the answers and must be ignored.
  no_leaf.highest_extended_leaf = 0x80000000u;
  EXPECT_FALSE(meets_x86_64_v3(no_leaf));
}

TEST(CpuLevel, AvxCountsOnlyWhenTheSystemSavesItsState) {
  auto a = v3();
  // Every feature bit stays set and only the operating system's part changes, so both results must
  // depend on this flag as well as on the processor's bits.
  a.os_saves_avx_state = false;
  EXPECT_FALSE(meets_x86_64_v3(a));
  EXPECT_FALSE(has_avx2(a));
}

}  // namespace
}  // namespace quillmere::hardware
