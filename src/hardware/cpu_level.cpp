/*
 * Answers two questions by testing single bits of stored CPUID registers. Both answers for AVX2
 * also need the operating system to save the AVX state, because without that the wide registers
 * can't be used.
 */
#include "hardware/cpu_level.hpp"

#include <cstdint>

namespace quillmere::hardware {
namespace {

constexpr bool bit(std::uint32_t reg, int n) {
  return (reg >> n) & 1u;
}

// Leaf 1 ECX.
constexpr int ssse3 = 9, fma = 12, sse41 = 19, sse42 = 20, movbe = 22, popcnt = 23, avx = 28, f16c = 29;
// Leaf 7 EBX.
constexpr int bmi1 = 3, avx2 = 5, bmi2 = 8;
// Leaf 0x80000001 ECX.
constexpr int lahf = 0, lzcnt = 5;

}  // namespace

bool has_avx2(const platform::hardware::CpuidAnswers& cpu) {
  return cpu.os_saves_avx_state && bit(cpu.leaf7_ebx, avx2);
}

bool meets_x86_64_v3(const platform::hardware::CpuidAnswers& cpu) {
  // The LAHF and LZCNT bits below come from this leaf, so they mean nothing on a processor that
  // doesn't offer it.
  if (cpu.highest_extended_leaf < 0x80000001u) return false;
  if (!bit(cpu.extended1_ecx, lahf) || !bit(cpu.extended1_ecx, lzcnt)) return false;
  const std::uint32_t c = cpu.leaf1_ecx;
  if (!bit(c, popcnt) || !bit(c, ssse3) || !bit(c, sse41) || !bit(c, sse42) || !bit(c, f16c) ||
      !bit(c, movbe)) {
    return false;
  }
  if (!bit(cpu.leaf7_ebx, bmi1) || !bit(cpu.leaf7_ebx, bmi2)) return false;
  return cpu.os_saves_avx_state && bit(c, avx) && bit(c, fma) && bit(cpu.leaf7_ebx, avx2);
}

}  // namespace quillmere::hardware
