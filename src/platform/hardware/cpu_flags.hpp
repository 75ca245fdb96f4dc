// The processor's own answers about its instruction sets: the CPUID registers the feature rules need and
// whether the operating system saves the SSE and AVX register state.
#pragma once

#include <cstdint>

namespace quillmere::platform::hardware {

struct CpuidAnswers {
  std::uint32_t highest_extended_leaf = 0;  // leaf 0x80000000 EAX
  std::uint32_t extended1_ecx = 0;          // leaf 0x80000001 ECX
  std::uint32_t leaf1_ecx = 0;              // leaf 1 ECX
  std::uint32_t leaf7_ebx = 0;              // leaf 7 sub-leaf 0 EBX (0 when leaf 7 is not there)
  bool os_saves_avx_state = false;          // XGETBV(0) has the SSE and AVX bits, with OSXSAVE set
};

// Read once per process and then only read; all zero on a processor that is not x86-64.
[[nodiscard]] const CpuidAnswers& cpuid_answers();

}  // namespace quillmere::platform::hardware
